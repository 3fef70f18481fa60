/*
 * Decides whether a statement that looks like a read could change something through the stored
 * routines and views it reaches. A lexical scan turns one SQL text into the first change it makes,
 * the routines it calls and the other names it uses; the judgement starts from the statement's own
 * calls and names, looks them up in information_schema, scans the definitions found and repeats
 * with what they add until a round adds nothing. The growing sets of calls, names and schemas are
 * the state carried between rounds. Doubt counts against the statement: an unreadable catalog or
 * definition, too many names or too deep a chain each come back as a concern. A statement to send
 * ahead, when there is one, must have run before anything is judged.
 */
#include "core/engines/mysql/mysql_routine_bodies.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/engines/mysql/mysql_queries.h"
#include "core/sql/function_name.h"
#include "core/sql/read_only_verb_rules.h"
#include "core/sql/sql_words.h"
#include "core/sql/statement_class.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

namespace {

// Statements a body may hold that change the server, its schema, its
// files or its locks, or that run text VESK cannot read.
constexpr auto changing_words = std::to_array<std::string_view>(
    {"CREATE", "DROP",     "ALTER",    "TRUNCATE", "RENAME",  "GRANT",    "REVOKE",   "LOAD",      "FLUSH",
     "KILL",   "RESET",    "PURGE",    "INSTALL",  "UNINSTALL", "LOCK",   "UNLOCK",   "SHUTDOWN",  "PREPARE",
     "EXECUTE", "DEALLOCATE", "OPTIMIZE", "REPAIR", "ANALYZE", "BINLOG",  "COMMIT",   "ROLLBACK",  "SAVEPOINT",
     "OUTFILE", "DUMPFILE", "BACKUP",   "CACHE"});

// Only these routines are looked up for one statement; a statement that
// reaches more is not judged.
constexpr std::size_t most_names = 1024;
// Rounds of lookup, each going one step further along a chain. If f calls g and g calls nothing,
// the first round reads f and adds g, the second reads g, adds nothing and ends the loop.
constexpr int most_rounds = 32;

// Unquoted keywords are Word tokens too, so a true answer does not mean the token is an
// identifier.
bool is_name(const TokenText& token) {
  return token.kind == SqlTokenKind::Word || token.kind == SqlTokenKind::QuotedIdent;
}

// A name as the server compares routine and variable names: unquoted and
// ASCII lower-cased.
std::string plain_name(const TokenText& token) {
  // An unquoted word is only lower-cased. A quoted one loses its outer quotes, and a doubled quote
  // inside becomes one: `A``b` gives a`b.
  if (token.kind != SqlTokenKind::QuotedIdent || token.text.size() < 2) return ascii_lower(token.text);
  const char quote = token.text.front();
  const std::string_view inner = token.text.substr(1, token.text.size() - 2);
  std::string name;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    name += inner[i];
    if (inner[i] == quote && i + 1 < inner.size() && inner[i + 1] == quote) ++i;
  }
  return ascii_lower(name);
}

// Compares whole comma-separated elements, so "ANSI" is not found in a mode that holds only
// "ANSI_QUOTES". An empty mode is one empty element and matches no flag.
bool mode_has(std::string_view sql_mode, std::string_view flag) {
  std::size_t start = 0;
  while (start <= sql_mode.size()) {
    const std::size_t comma = std::min(sql_mode.find(',', start), sql_mode.size());
    if (ascii_iequals(sql_mode.substr(start, comma - start), flag)) return true;
    start = comma + 1;
  }
  return false;
}

// The comparison is exact, so the name must already be lower-cased.
bool is_side_effect(std::string_view lowered) {
  return std::ranges::find(side_effect_functions, lowered) != side_effect_functions.end();
}

// The index after the expression that starts at `at`: the next "," or ";"
// outside parentheses, or the end.
std::size_t expression_end(std::span<const TokenText> tokens, std::size_t at) {
  // In `f(1, 2), b = 3` the comma inside the parentheses is passed at depth 1, and the result is
  // the index of the comma before b.
  int depth = 0;
  for (; at < tokens.size(); ++at) {
    const TokenText& token = tokens[at];
    if (is_punct(token, '(')) ++depth;
    if (is_punct(token, ')')) --depth;
    if (depth <= 0 && (is_punct(token, ',') || token.kind == SqlTokenKind::Semicolon)) break;
    // A ")" with no "(" since the start closes something around the expression, so the expression
    // ends there.
    if (depth < 0) break;
  }
  return at;
}

// Variables a body may set without changing anything past its own run: its
// declared locals, its parameters and user variables (`@name`). Anything
// else after SET or INTO is the server's or the session's.
struct Targets {
  // Held lower-cased, as `plain_name` gives names; a name inserted in another case would never
  // match.
  std::set<std::string> locals;

  // The target at `at`, or what it sets when it is not the body's own.
  std::optional<std::string> foreign(std::span<const TokenText> tokens, std::size_t at) const {
    if (at >= tokens.size()) return std::nullopt;
    const TokenText& token = tokens[at];
    if (is_punct(token, '@')) {
      // One "@" and a name is a user variable. A system variable has a second "@" in that place,
      // so its name is read two tokens on: `@@sql_mode` is reported as "@@sql_mode".
      if (at + 1 < tokens.size() && is_name(tokens[at + 1])) return std::nullopt;
      return std::string("@@") + (at + 2 < tokens.size() ? std::string(tokens[at + 2].text) : std::string());
    }
    if (is_name(token) && locals.contains(plain_name(token))) {
      // A local has no parts, so with a local t, `SET t.x = 1` sets something else and is reported
      // as "T".
      const bool qualified = at + 1 < tokens.size() && is_punct(tokens[at + 1], '.');
      if (!qualified) return std::nullopt;
    }
    std::string what = ascii_upper(token.text);
    const bool scoped = is_word(token, "GLOBAL") || is_word(token, "SESSION") || is_word(token, "LOCAL") ||
                        is_word(token, "PERSIST") || is_word(token, "PERSIST_ONLY");
    // The scope word alone says little, so the variable is added: `SET GLOBAL max_connections = 5`
    // gives "GLOBAL max_connections".
    if (scoped && at + 1 < tokens.size()) what += " " + std::string(tokens[at + 1].text);
    return what;
  }
};

}  // namespace

RoutineBody read_routine_body(std::string_view body, std::string_view sql_mode,
                              std::span<const std::string> parameters) {
  const bool backslash_escapes = !mode_has(sql_mode, "NO_BACKSLASH_ESCAPES");
  // ANSI is a combined mode that includes ANSI_QUOTES, so either one makes double quotes enclose
  // identifiers instead of strings.
  const bool ansi_quotes = mode_has(sql_mode, "ANSI_QUOTES") || mode_has(sql_mode, "ANSI");
  const std::vector<SqlToken> all = tokenize_sql(body, SqlDialect::MySql, backslash_escapes, ansi_quotes);
  const std::vector<TokenText> tokens = significant_tokens(body, all);

  RoutineBody read;
  Targets targets;
  for (const std::string& parameter : parameters) targets.locals.insert(ascii_lower(parameter));
  // Every declaration counts wherever it is: the body's own names.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (!is_word(tokens[i], "DECLARE")) continue;
    // Steps over name and comma pairs: in `DECLARE a, b INT` it takes a, then b, and stops because
    // INT is not a comma.
    for (std::size_t at = i + 1; at < tokens.size() && is_name(tokens[at]); at += 2) {
      targets.locals.insert(plain_name(tokens[at]));
      if (at + 1 >= tokens.size() || !is_punct(tokens[at + 1], ',')) break;
    }
  }
  // The first change found is the one reported, so `UPDATE t SET c = 1` stays "changes data
  // (UPDATE)" although its SET is looked at as well. The scan goes on after a change, because the
  // calls and names are still wanted.
  const auto changes = [&](std::string what) {
    if (!read.change) read.change = std::move(what);
  };

  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const TokenText& token = tokens[i];
    if (!is_name(token)) continue;
    const TokenText* next = i + 1 < tokens.size() ? &tokens[i + 1] : nullptr;
    const TokenText* before = i > 0 ? &tokens[i - 1] : nullptr;
    const bool call = next != nullptr && is_punct(*next, '(');
    // Keywords are looked for in unquoted words only; a column written `update` in backticks goes
    // on to the name handling below.
    if (token.kind == SqlTokenKind::Word) {
      const std::string word = ascii_upper(token.text);
      // INSERT and REPLACE directly followed by "(" are the string functions, as in REPLACE(a,
      // 'x', 'y'), and are left to the function handling below.
      if (const auto verb = write_verb(token); verb && !(call && (*verb == "INSERT" || *verb == "REPLACE"))) {
        changes(fmt::format("changes data ({})", *verb));
        continue;
      }
      // Matched wherever the word stands, not just at the start of a statement, so an unquoted
      // column with such a name counts as a change too.
      if (std::ranges::find(changing_words, word) != changing_words.end()) {
        changes(fmt::format("runs {}", word));
        continue;
      }
      // SET as a statement; CHARACTER SET and the SET type are no statement.
      if (word == "SET" && !call && !(before && (is_word(*before, "CHARACTER") || is_word(*before, "CHARSET")))) {
        // Checks each assignment in turn. In `SET a = 1, @b = f(2, 3), GLOBAL c = 4` with a local
        // a, the first two targets pass and the third reports "sets GLOBAL c". The outer index
        // does not move, so the values on the right are still scanned and f is still recorded as a
        // call.
        for (std::size_t at = i + 1; at < tokens.size();) {
          if (auto other = targets.foreign(tokens, at)) {
            changes(fmt::format("sets {}", *other));
            break;
          }
          at = expression_end(tokens, at);
          if (at >= tokens.size() || !is_punct(tokens[at], ',')) break;
          ++at;
        }
        continue;
      }
      if (word == "INTO") {
        if (next != nullptr && (is_word(*next, "OUTFILE") || is_word(*next, "DUMPFILE"))) {
          changes("writes a file on the server");
          continue;
        }
        for (std::size_t at = i + 1; at < tokens.size(); at += 2) {
          if (auto other = targets.foreign(tokens, at)) {
            changes(fmt::format("sets {}", *other));
            break;
          }
          // Steps from "@" to the name, so that the comma is looked for after the name: for `INTO
          // @a, b` the check moves from a to the comma and then on to b.
          if (is_punct(tokens[at], '@')) ++at;
          if (at + 1 >= tokens.size() || !is_punct(tokens[at + 1], ',')) break;
        }
        continue;
      }
      // CALL may name a procedure without parentheses, which the function handling below would not
      // take for a call.
      if (word == "CALL" && next != nullptr && is_name(*next)) {
        std::size_t at = i + 1;
        while (at + 2 < tokens.size() && is_punct(tokens[at + 1], '.') && is_name(tokens[at + 2])) at += 2;
        read.calls.insert(plain_name(tokens[at]));
        i = at;
        continue;
      }
    }
    const FunctionNameRead name = read_function_name(tokens, i, SqlDialect::MySql);
    if (name.name && name.after < tokens.size() && is_punct(tokens[name.after], '(')) {
      if (is_side_effect(*name.name)) {
        changes(fmt::format("calls {}()", *name.name));
      } else {
        // Built-in functions outside the side-effect list can land here too; the catalog lookup
        // finds no routine for them unless one has the same name.
        read.calls.insert(*name.name);
      }
      continue;
    }
    // Whatever is left is kept, so columns, aliases and keywords can be among the names. They cost
    // room under `most_names`, and a lookup that matches no view ignores them.
    read.names.insert(plain_name(token));
  }
  return read;
}

namespace {

// Absent or empty text gives no names, and empty pieces are dropped: "a,,b" gives a and b.
std::vector<std::string> split_names(const std::optional<std::string>& list) {
  std::vector<std::string> names;
  if (!list) return names;
  std::size_t start = 0;
  while (start <= list->size()) {
    const std::size_t comma = std::min(list->find(',', start), list->size());
    if (comma > start) names.push_back(list->substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

}  // namespace

std::string mysql_name_marks(const std::set<std::string>& names, std::vector<std::optional<std::string>>& params) {
  if (names.empty()) return "NULL";
  std::string marks;
  for (const std::string& name : names) {
    if (!marks.empty()) marks += ", ";
    marks += "?";
    // Names are appended and `params` is never cleared, so successive calls build one list; their
    // order must be the order in which the marks appear in the SQL.
    params.emplace_back(name);
  }
  return marks;
}

namespace {

// The judgement's readings. `ahead`, when given, is a statement to run
// before the first of them: on MariaDB it goes in one compound statement
// with that reading, and alone when there is nothing to read or the
// compound statement failed for a reason other than a lost connection (the
// reading then follows by itself, as it would have). Its failure is
// `ahead_failed`, and nothing is judged.
struct Judgement {
  // When this is set, `concern` is empty and means nothing. It is also set when the connection is
  // lost during the compound statement.
  std::optional<DbClientError> ahead_failed;
  std::optional<std::string> concern;
};

// After either of these the connection cannot carry another statement, so sending `ahead` again by
// itself would be pointless.
bool connection_lost(const DbClientError& error) {
  return error.error_class == DbErrorClass::Io || error.error_class == DbErrorClass::Tls;
}

// Each round asks again for all calls and names gathered so far, and `judged` skips the
// definitions already read. The first concern found ends the work.
base::Async<Judgement> judge_routines(MySqlConnection& connection, std::string_view statement, bool backslash_escapes,
                                      bool ansi_quotes, std::optional<std::string> ahead) {
  // Runs `ahead` by itself once, if it has not run yet.
  const auto run_ahead = [&]() -> base::Async<std::optional<DbClientError>> {
    if (!ahead) co_return std::nullopt;
    // `ahead` is emptied before it is sent, so calling this again on a later path does nothing.
    std::string text = *std::exchange(ahead, std::nullopt);
    auto done = co_await connection.execute(std::move(text));
    if (!done) co_return std::move(done.error());
    co_return std::nullopt;
  };
  // The statement itself is judged as a body lexed with the session's
  // flags: its calls and names lead on, and its own words are the read-only
  // check's business.
  std::string session_mode = backslash_escapes ? "" : "NO_BACKSLASH_ESCAPES";
  // With backslash escapes off and ANSI quotes on, the result is
  // "NO_BACKSLASH_ESCAPES,ANSI_QUOTES", in the form `read_routine_body` takes a mode.
  if (ansi_quotes) session_mode += session_mode.empty() ? "ANSI_QUOTES" : ",ANSI_QUOTES";
  RoutineBody reach = read_routine_body(statement, session_mode);
  // The schema in `db.v` cannot be told from a table or column name here, so each name is also
  // tried as a schema.
  std::set<std::string> schemas = reach.names;
  std::set<std::string> judged;
  for (int round = 0; round < most_rounds; ++round) {
    if (reach.calls.size() + reach.names.size() + schemas.size() > most_names) {
      // Even when there is no lookup, `ahead` has to run: the caller counts on it whenever no
      // failure is returned.
      if (auto failed = co_await run_ahead()) co_return Judgement{std::move(failed), std::nullopt};
      co_return Judgement{std::nullopt, "The statement reaches more routines and views than VESK looks up."};
    }
    // Can hold in the first round only, since both sets never shrink.
    if (reach.calls.empty() && reach.names.empty()) {
      if (auto failed = co_await run_ahead()) co_return Judgement{std::move(failed), std::nullopt};
      co_return Judgement{};
    }
    // The four calls below follow the order of the IN lists in the SQL: calls, schemas, names,
    // schemas. Moving one without the other would bind names to the wrong list.
    std::vector<std::optional<std::string>> params;
    const std::string calls = mysql_name_marks(reach.calls, params);
    const std::string in_routine_schemas = mysql_name_marks(schemas, params);
    const std::string names = mysql_name_marks(reach.names, params);
    const std::string in_view_schemas = mysql_name_marks(schemas, params);
    // Both halves give the same seven columns, read by position below: kind, schema, name, type,
    // definition, SQL mode and parameter names. A view has no value for the last two. LOWER
    // matches the lower-cased names in the sets.
    std::string sql =
        "SELECT 'r', CAST(r.ROUTINE_SCHEMA AS CHAR), CAST(r.ROUTINE_NAME AS CHAR), CAST(r.ROUTINE_TYPE AS CHAR), "
        "CAST(r.ROUTINE_DEFINITION AS CHAR), CAST(r.SQL_MODE AS CHAR), "
        "(SELECT CAST(GROUP_CONCAT(p.PARAMETER_NAME SEPARATOR ',') AS CHAR) FROM information_schema.PARAMETERS p "
        "WHERE p.SPECIFIC_SCHEMA = r.ROUTINE_SCHEMA AND p.SPECIFIC_NAME = r.SPECIFIC_NAME "
        "AND p.ROUTINE_TYPE = r.ROUTINE_TYPE) "
        "FROM information_schema.ROUTINES r WHERE LOWER(r.ROUTINE_NAME) IN (" + calls + ") "
        "AND (r.ROUTINE_SCHEMA = DATABASE() OR LOWER(r.ROUTINE_SCHEMA) IN (" + in_routine_schemas + ")) "
        "UNION ALL SELECT 'v', CAST(TABLE_SCHEMA AS CHAR), CAST(TABLE_NAME AS CHAR), 'VIEW', "
        "CAST(VIEW_DEFINITION AS CHAR), NULL, NULL FROM information_schema.VIEWS "
        "WHERE LOWER(TABLE_NAME) IN (" + names + ") "
        "AND (TABLE_SCHEMA = DATABASE() OR LOWER(TABLE_SCHEMA) IN (" + in_view_schemas + "))";
    std::optional<DbResult<MySqlRows>> read;
    if (ahead) {
      if (auto inlined = mysql_inline_catalog_params(connection, sql, params)) {
        std::string both = mysql_compound_statement({*ahead, *inlined});
        auto sets = co_await mysql_fetch_result_sets(connection, std::move(both));
        // `ahead` is expected to answer with no rows, so a single set is the reading's. With
        // another count or an error, `ahead` stays filled and is sent alone below.
        if (sets && sets->size() == 1) {
          ahead.reset();
          read = std::move(sets->front());
        } else if (!sets && connection_lost(sets.error())) {
          co_return Judgement{std::move(sets.error()), std::nullopt};
        }
      }
      if (auto failed = co_await run_ahead()) co_return Judgement{std::move(failed), std::nullopt};
    }
    // `sql` and `params` are still whole here, because inlining them above worked on copies.
    if (!read) read = co_await mysql_fetch_catalog_rows(connection, std::move(sql), std::move(params));
    DbResult<MySqlRows>& rows = *read;
    if (!rows) co_return Judgement{std::nullopt, "VESK could not read the server's stored routines and views."};
    // Both sets only grow, so an equal sum after the loop means that no definition added a call or
    // a name.
    const std::size_t before = reach.calls.size() + reach.names.size();
    for (const auto& row : rows->rows) {
      if (row.size() < 7 || !row[0] || !row[1] || !row[2] || !row[3]) continue;
      const std::string label = fmt::format("{}.{}", *row[1], *row[2]);
      const bool view = *row[0] == "v";
      // The type is part of the key because a function and a procedure may share a name in one
      // schema. The check also ends recursion: a routine that calls itself is read once.
      if (!judged.insert(*row[3] + " " + label).second) continue;
      const std::string what = view ? fmt::format("the view {}", label)
                                    : fmt::format("{}(), a stored {}", label, ascii_lower(*row[3]));
      if (!row[4] || row[4]->empty()) {
        co_return Judgement{std::nullopt,
                            fmt::format("The statement reaches {}, whose definition VESK cannot read.", what)};
      }
      // A routine is lexed under the mode stored with it, a view under the session's flags. The
      // temporary strings live until the call returns, and the result holds its own copies.
      const RoutineBody body = read_routine_body(*row[4], view ? std::string_view(session_mode) : row[5].value_or(""),
                                                 split_names(row[6]));
      if (body.change) {
        co_return Judgement{std::nullopt, fmt::format("The statement reaches {}, which {}.", what, *body.change)};
      }
      // A body found in another schema can lead to more objects there, so its schema joins the
      // search, as do the names it uses.
      schemas.insert(ascii_lower(*row[1]));
      reach.calls.insert(body.calls.begin(), body.calls.end());
      reach.names.insert(body.names.begin(), body.names.end());
      schemas.insert(body.names.begin(), body.names.end());
    }
    if (reach.calls.size() + reach.names.size() == before) {
      // Without calls there is no loadable function to look for.
      if (reach.calls.empty()) co_return Judgement{};
      // Only a user who may read mysql.func may have installed one; for any
      // other the server's own functions are all there is to call.
      std::vector<std::optional<std::string>> udf_params;
      const std::string udf_marks = mysql_name_marks(reach.calls, udf_params);
      std::string loadable = "SELECT CAST(name AS CHAR) FROM mysql.func WHERE LOWER(name) IN (" + udf_marks + ") LIMIT 1";
      auto udfs = co_await mysql_fetch_catalog_rows(connection, std::move(loadable), std::move(udf_params));
      if (udfs && !udfs->rows.empty() && !udfs->rows.front().empty()) {
        co_return Judgement{std::nullopt, "The statement calls " + udfs->rows.front().front().value_or("") +
                                              "(), a loadable function: VESK cannot tell what it does."};
      }
      co_return Judgement{};
    }
  }
  co_return Judgement{std::nullopt, "The statement reaches routines that call others deeper than VESK follows."};
}

}  // namespace

base::Async<std::optional<std::string>> mysql_routines_concern(MySqlConnection& connection,
                                                                std::string_view statement, bool backslash_escapes,
                                                                bool ansi_quotes) {
  // With no statement to run ahead, `ahead_failed` stays empty, so the concern alone is the whole
  // answer.
  Judgement judged = co_await judge_routines(connection, statement, backslash_escapes, ansi_quotes, std::nullopt);
  co_return std::move(judged.concern);
}

base::Async<DbResult<std::optional<std::string>>> mysql_routines_concern_after(MySqlConnection& connection,
                                                                               std::string ahead,
                                                                               std::string_view statement,
                                                                               bool backslash_escapes,
                                                                               bool ansi_quotes) {
  Judgement judged =
      co_await judge_routines(connection, statement, backslash_escapes, ansi_quotes, std::move(ahead));
  // Tested first, so that a failed `ahead` is never mistaken for a judgement without a concern.
  if (judged.ahead_failed) co_return db_fail(std::move(*judged.ahead_failed));
  co_return std::move(judged.concern);
}

}  // namespace vesk::core
