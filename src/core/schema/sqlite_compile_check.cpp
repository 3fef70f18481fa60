/*
 * Lists the stored views and triggers of a schema, builds for each a statement that would read or
 * fire it, and lets SQLite prepare those statements to learn which no longer resolve. The probes
 * sit in one shared vector: the coroutine fills it, the callback on the raw handle writes errors
 * into it, and the coroutine then moves the outcomes out. Two such lists, taken before and after a
 * change, are compared by object label to find what the change broke.
 */
#include "core/schema/sqlite_compile_check.h"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "core/catalog/definition_scanning.h"
#include "core/dialect/quoting.h"
#include "core/error/db_error_mapping.h"
#include "core/sql/sql_words.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

namespace {

struct Probe {
  CompiledObject object;
  std::string sql;  // empty: nothing to prepare, counts as compiling
};

std::vector<TokenText> sqlite_tokens(std::string_view text) {
  return significant_tokens(text, tokenize_sql(text, SqlDialect::Sqlite, false, false));
}

// The event ("INSERT", "DELETE" or "UPDATE") a CREATE TRIGGER text names;
// empty when it cannot be read.
std::string trigger_event(std::string_view sql) {
  // Reads by position, so a trigger whose own name is "delete" is not taken for its event. In
  // CREATE TRIGGER IF NOT EXISTS main.t_ai AFTER INSERT ON t the index goes from IF (2) to main
  // (5), over the dot to AFTER (8), and INSERT is found at 9.
  const auto tokens = sqlite_tokens(sql);
  std::size_t i = 0;
  while (i < tokens.size() && !ascii_iequals(tokens[i].text, "TRIGGER")) ++i;
  // Without a TRIGGER word the index is now past the end; the bounds checks below then all fail
  // and the result is empty.
  ++i;
  if (i + 2 < tokens.size() && ascii_iequals(tokens[i].text, "IF")) i += 3;  // IF NOT EXISTS
  ++i;                                                                      // the name
  if (i < tokens.size() && tokens[i].text == ".") i += 2;                   // a schema before it
  for (; i < tokens.size(); ++i) {
    if (tokens[i].kind != SqlTokenKind::Word) continue;
    const std::string word = ascii_upper(tokens[i].text);
    if (word == "INSERT" || word == "DELETE" || word == "UPDATE") return word;
    // What follows ON is the table and the body, whose own INSERT or DELETE must not count as the
    // event.
    if (word == "ON") break;
  }
  return {};
}

// Compares whole tokens, without quotes or case, so a column or alias spelled like the table
// counts too. A true result is a hint for choosing whom to name, not proof of a dependency.
bool names_table(std::string_view sql, std::string_view table) {
  const auto tokens = sqlite_tokens(sql);
  return std::any_of(tokens.begin(), tokens.end(), [&](const TokenText& token) {
    return (token.kind == SqlTokenKind::Word || token.kind == SqlTokenKind::QuotedIdent) &&
           ascii_iequals(unquote_identifier(token.text), table);
  });
}

std::string cell(const std::vector<std::optional<std::string>>& row, std::size_t at) {
  return at < row.size() && row[at] ? *row[at] : std::string();
}

// A plain function: GCC 12 destroys twice a lambda with non-trivial
// captures made inside a coroutine.
std::function<DbResult<void>(sqlite3*)> prepare_each(std::shared_ptr<std::vector<Probe>> probes) {
  // Captures the shared pointer by value, so the probes live as long as any copy of the function
  // does.
  return [probes](sqlite3* db) -> DbResult<void> {
    for (Probe& probe : *probes) {
      if (probe.sql.empty()) continue;
      sqlite3_stmt* statement = nullptr;
      const int rc = sqlite3_prepare_v2(db, probe.sql.c_str(), static_cast<int>(probe.sql.size()), &statement, nullptr);
      // The message is copied at once, because SQLite may overwrite its buffer on the next call on
      // this handle. A failed prepare leaves the statement null, which sqlite3_finalize accepts.
      if (rc != SQLITE_OK) probe.object.error = sqlite3_errmsg(db);
      sqlite3_finalize(statement);
    }
    // An object that does not compile is a finding, not a failure of the call, so this succeeds
    // even then.
    return DbResult<void>();
  };
}

}  // namespace

base::Async<Result<std::vector<CompiledObject>>> compile_schema_objects(SqliteConnection& connection,
                                                                        const std::string& schema,
                                                                        const std::string& table) {
  const std::string qualified_schema = quote_ident(SqlDialect::Sqlite, schema);
  // "view" sorts after "trigger", so the descending order puts views first, here and in the
  // refusal's list.
  std::string list_sql = "SELECT type, name, tbl_name, sql FROM " + qualified_schema +
                         ".sqlite_schema WHERE type IN ('view', 'trigger') AND sql IS NOT NULL ORDER BY type DESC, name";
  auto listed = co_await connection.query(std::move(list_sql));
  if (!listed) co_return fail(map_db_error(std::move(listed.error())));

  auto probes = std::make_shared<std::vector<Probe>>();
  for (const auto& row : listed->rows) {
    const std::string type = cell(row, 0);
    const std::string name = cell(row, 1);
    const std::string target = cell(row, 2);
    const std::string text = cell(row, 3);
    Probe probe;
    probe.object.reads_table = names_table(text, table);
    const std::string on = qualified_schema + "." + quote_ident(SqlDialect::Sqlite, target);
    if (type == "view") {
      probe.object.what = "view " + name;
      probe.sql = "SELECT * FROM " + qualified_schema + "." + quote_ident(SqlDialect::Sqlite, name);
      probes->push_back(std::move(probe));
      continue;
    }
    probe.object.what = "trigger " + name;
    const std::string event = trigger_event(text);
    probe.object.event_target = event + " " + target;
    // DEFAULT VALUES needs no column names, so it fits whatever columns the table has. A missing
    // NOT NULL value would matter only when running.
    if (event == "INSERT") probe.sql = "INSERT INTO " + on + " DEFAULT VALUES";
    if (event == "DELETE") probe.sql = "DELETE FROM " + on;
    if (event == "UPDATE") {
      // Every column it can set, so that a trigger of any column list fires.
      std::string columns_sql = "SELECT name FROM pragma_table_xinfo(?1, ?2) WHERE hidden = 0";
      std::vector<std::optional<std::string>> params{target, schema};
      auto columns = co_await connection.query(std::move(columns_sql), std::move(params));
      if (!columns) co_return fail(map_db_error(std::move(columns.error())));
      std::string set;
      for (const auto& column : columns->rows) {
        const std::string quoted = quote_ident(SqlDialect::Sqlite, cell(column, 0));
        // Assigns each column to itself, as in SET "a" = "a", "b" = "b". With no columns the probe
        // stays empty and counts as compiling.
        set += (set.empty() ? "" : ", ") + quoted + " = " + quoted;
      }
      if (!set.empty()) probe.sql = "UPDATE " + on + " SET " + set;
    }
    probes->push_back(std::move(probe));
  }

  auto prepared = co_await connection.with_handle(prepare_each(probes));
  if (!prepared) co_return fail(map_db_error(std::move(prepared.error())));
  std::vector<CompiledObject> objects;
  objects.reserve(probes->size());
  for (Probe& probe : *probes) objects.push_back(std::move(probe.object));
  co_return objects;
}

Result<void> refuse_newly_broken(const std::vector<CompiledObject>& before, const std::vector<CompiledObject>& after) {
  std::vector<const CompiledObject*> broken;
  for (const CompiledObject& now : after) {
    if (!now.error) continue;
    const auto then = std::find_if(before.begin(), before.end(),
                                   [&](const CompiledObject& object) { return object.what == now.what; });
    // An object absent from `before` is not counted, since nothing shows that it once compiled.
    if (then != before.end() && !then->error) broken.push_back(&now);
  }
  if (broken.empty()) return {};
  // A statement that fires one broken trigger fails for every trigger of
  // its table and event; the ones that read the changed table are those
  // that broke, where any of them does.
  std::vector<const CompiledObject*> named;
  for (const CompiledObject* object : broken) {
    // Say t_a and t_b both fire on "INSERT t" and only t_b reads the changed table: the probe of
    // each fails, yet only t_b is named. Views have no event target and are named whenever they
    // broke.
    const bool has_reader = !object->event_target.empty() &&
                            std::any_of(broken.begin(), broken.end(), [&](const CompiledObject* other) {
                              return other->event_target == object->event_target && other->reads_table;
                            });
    if (!has_reader || object->reads_table) named.push_back(object);
  }
  std::string list;
  for (const CompiledObject* object : named) list += (list.empty() ? "" : ", ") + object->what;
  // `named` cannot be empty here: an object is left out only if a broken reader of the same event
  // exists, and that reader is itself named. The detail is the first one's message.
  return fail(VeskError(ErrorKind::Other, "Other objects use what this change removes: " + list)
                  .with_detail(*named.front()->error));
}

}  // namespace vesk::core
