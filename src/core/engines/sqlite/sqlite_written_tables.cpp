#include "core/engines/sqlite/sqlite_written_tables.h"

#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/sql/sql_words.h"
#include "core/sql/statement_class.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

namespace {

// A statement naming more than this is not looked up name by name.
constexpr std::size_t most_names = 256;

std::vector<TokenText> tokens_of(std::string_view text) {
  const auto all = tokenize_sql(text, SqlDialect::Sqlite, false, false);
  return significant_tokens(text, all);
}

// The bare name of an identifier token, lower-cased as SQLite compares
// names (ASCII only).
std::string plain_name(const TokenText& token) {
  std::string_view text = token.text;
  if (token.kind == SqlTokenKind::QuotedIdent && text.size() >= 2) text = text.substr(1, text.size() - 2);
  return ascii_lower(text);
}

}  // namespace

bool table_replaces_on_conflict(std::string_view definition) {
  const std::vector<TokenText> tokens = tokens_of(definition);
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (is_word(tokens[i], "CONFLICT") && is_word(tokens[i + 1], "REPLACE")) return true;
  }
  return false;
}

bool trigger_changes_rows(std::string_view definition) {
  const std::vector<TokenText> tokens = tokens_of(definition);
  std::size_t i = 0;
  while (i < tokens.size() && !is_word(tokens[i], "BEGIN")) ++i;
  for (; i < tokens.size(); ++i) {
    // The REPLACE() string function is no statement.
    if (write_verb(tokens[i]) && !(i + 1 < tokens.size() && is_punct(tokens[i + 1], '('))) return true;
  }
  return false;
}

base::Async<std::optional<std::string>> sqlite_write_concern(SqliteConnection& connection,
                                                              std::string_view statement) {
  const StatementClass statement_class = classify_statement(statement, SqlDialect::Sqlite);
  if (statement_class.kind != StatementClassKind::Write) co_return std::nullopt;
  const bool inserts_or_updates = statement_class.verb != "DELETE";

  // Every name of the statement, on the safe side: a table only read still
  // counts.
  std::set<std::string> names;
  // A plain INSERT fires no key action; one that may replace or update a
  // row in its way (OR REPLACE, an upsert's DO UPDATE) can.
  bool fires_key_actions = statement_class.verb != "INSERT";
  for (const TokenText& token : tokens_of(statement)) {
    if (token.kind == SqlTokenKind::Word || token.kind == SqlTokenKind::QuotedIdent) names.insert(plain_name(token));
    if (is_word(token, "REPLACE") || is_word(token, "UPDATE")) fires_key_actions = true;
  }
  if (names.size() > most_names) co_return std::string("The statement names more tables than VESK looks up.");
  // A foreign key whose action writes (CASCADE, SET NULL, SET DEFAULT)
  // changes the referencing table's rows too, and runs its triggers: those
  // tables count as written, and the tables their own keys reach in turn.
  // Followed whether or not the session enforces foreign keys, since a
  // statement may turn that on.
  if (fires_key_actions) {
    std::string edges_sql;
    for (std::string_view schema : {"main", "temp"}) {
      if (!edges_sql.empty()) edges_sql += " UNION ALL ";
      edges_sql += fmt::format(
          "SELECT lower(m.name), lower(f.\"table\") FROM {0}.sqlite_master m, "
          "pragma_foreign_key_list(m.name, '{0}') f WHERE m.type = 'table' AND "
          "(upper(f.on_delete) IN ('CASCADE', 'SET NULL', 'SET DEFAULT') OR "
          "upper(f.on_update) IN ('CASCADE', 'SET NULL', 'SET DEFAULT'))",
          schema);
    }
    auto edges = co_await connection.query(std::move(edges_sql), {});
    if (!edges) co_return std::string("VESK could not read the foreign keys of the tables the statement names.");
    for (bool grew = true; grew && names.size() <= most_names;) {
      grew = false;
      for (const auto& edge : edges->rows) {
        if (edge.size() < 2 || !edge[0] || !edge[1] || !names.contains(*edge[1])) continue;
        grew = names.insert(*edge[0]).second || grew;
      }
    }
  }
  if (names.size() > most_names) co_return std::string("The statement reaches more tables than VESK looks up.");
  std::string marks;
  std::vector<std::optional<std::string>> params;
  for (const std::string& name : names) {
    if (!marks.empty()) marks += ", ";
    marks += "?";
    params.emplace_back(name);
  }
  std::string sql;
  for (std::string_view schema : {"main.sqlite_master", "temp.sqlite_master"}) {
    if (!sql.empty()) sql += " UNION ALL ";
    sql += fmt::format("SELECT type, name, tbl_name, sql FROM {} WHERE type IN ('table', 'trigger') AND "
                       "lower(tbl_name) IN ({})",
                       schema, marks);
  }
  std::vector<std::optional<std::string>> both = params;
  both.insert(both.end(), params.begin(), params.end());
  auto rows = co_await connection.query(std::move(sql), std::move(both));
  if (!rows) co_return std::string("VESK could not read the schema of the tables the statement names.");
  for (const auto& row : rows->rows) {
    if (row.size() < 4 || !row[0] || !row[1] || !row[3]) continue;
    if (*row[0] == "table" && inserts_or_updates && table_replaces_on_conflict(*row[3])) {
      co_return fmt::format("The statement writes to {}, whose constraints replace the rows in the way of a "
                            "conflict (ON CONFLICT REPLACE).",
                            *row[1]);
    }
    if (*row[0] == "trigger" && trigger_changes_rows(*row[3])) {
      co_return fmt::format("The statement reaches the trigger {}, which changes rows of its own.", *row[1]);
    }
  }
  co_return std::nullopt;
}

}  // namespace vesk::core
