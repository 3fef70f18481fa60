/*
 * Works out in two stages what a write can set off on the server. The statement's own routine
 * calls are judged first; then the names read from it select triggers, defaults, generated columns
 * and checks from information_schema. The first finding ends the work with its reason. The trigger
 * bodies and expressions that remain are joined into one SQL text, which goes through the same
 * routine test as the statement itself.
 */
#include "core/engines/mysql/mysql_written_tables.h"

#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/engines/mysql/mysql_routine_bodies.h"

namespace vesk::core {

namespace {

// A statement naming more than this is not looked up name by name.
constexpr std::size_t most_names = 256;


// Builds the mode text `read_routine_body` takes from the two lexer flags. Without backslash
// escapes and with ANSI quotes it is `NO_BACKSLASH_ESCAPES,ANSI_QUOTES`; with backslash escapes
// and without ANSI quotes it is empty.
std::string session_mode(bool backslash_escapes, bool ansi_quotes) {
  std::string mode = backslash_escapes ? "" : "NO_BACKSLASH_ESCAPES";
  if (ansi_quotes) mode += mode.empty() ? "ANSI_QUOTES" : ",ANSI_QUOTES";
  return mode;
}

}  // namespace

base::Async<std::optional<std::string>> mysql_write_concern(MySqlConnection& connection, std::string_view statement,
                                                             bool backslash_escapes, bool ansi_quotes) {
  if (auto reached = co_await mysql_routines_concern(connection, statement, backslash_escapes, ansi_quotes)) {
    co_return reached;
  }
  const std::set<std::string> names = read_routine_body(statement, session_mode(backslash_escapes, ansi_quotes)).names;
  if (names.empty()) co_return std::nullopt;
  if (names.size() > most_names) co_return std::string("The statement names more tables than VESK looks up.");

  // Every table of those names, in any schema: a name the statement
  // qualifies differently still counts, on the safe side.
  std::vector<std::optional<std::string>> params;
  // The query has two IN lists, so the names go through `params` twice, the trigger list's first,
  // in the order the marks stand in the text.
  const std::string triggers = mysql_name_marks(names, params);
  const std::string columns = mysql_name_marks(names, params);
  std::string sql =
      "SELECT 't', CAST(CONCAT(TRIGGER_SCHEMA, '.', TRIGGER_NAME) AS CHAR), CAST(ACTION_STATEMENT AS CHAR), "
      "CAST(SQL_MODE AS CHAR) FROM information_schema.TRIGGERS WHERE LOWER(EVENT_OBJECT_TABLE) IN (" + triggers + ") "
      "UNION ALL SELECT 'e', CAST(CONCAT(TABLE_SCHEMA, '.', TABLE_NAME) AS CHAR), "
      "CAST(CONCAT_WS(', ', COLUMN_DEFAULT, GENERATION_EXPRESSION) AS CHAR), NULL FROM information_schema.COLUMNS "
      "WHERE LOWER(TABLE_NAME) IN (" + columns + ") AND (COLUMN_DEFAULT IS NOT NULL OR GENERATION_EXPRESSION IS NOT "
      "NULL)";
  auto rows = co_await connection.query_params(std::move(sql), std::move(params));
  if (!rows) co_return std::string("VESK could not read the triggers and defaults of the tables the statement names.");

  // What the server evaluates for those tables, read as one text for the
  // routines it calls.
  std::string called;
  for (const auto& row : rows->rows) {
    if (row.size() < 4 || !row[0] || !row[1]) continue;
    if (*row[0] == "t") {
      if (!row[2] || row[2]->empty()) {
        co_return fmt::format("The statement reaches the trigger {}, whose definition VESK cannot read.", *row[1]);
      }
      // A trigger runs under the mode stored with it, not the session's, so its body is read with
      // its own SQL_MODE.
      const RoutineBody body = read_routine_body(*row[2], row[3].value_or(""));
      if (body.change) co_return fmt::format("The statement reaches the trigger {}, which {}.", *row[1], *body.change);
      called += *row[2] + ";\n";
    } else if (row[2] && !row[2]->empty()) {
      // A default or generated expression is no statement by itself, so it is wrapped as one:
      // `uuid()` goes in as `SELECT uuid();`.
      called += "SELECT " + *row[2] + ";\n";
    }
  }
  // Servers without the view keep no checks.
  std::vector<std::optional<std::string>> check_params;
  const std::string checked = mysql_name_marks(names, check_params);
  std::string checks =
      "SELECT CAST(c.CHECK_CLAUSE AS CHAR) FROM information_schema.CHECK_CONSTRAINTS c JOIN "
      "information_schema.TABLE_CONSTRAINTS t ON t.CONSTRAINT_SCHEMA = c.CONSTRAINT_SCHEMA AND t.CONSTRAINT_NAME = "
      "c.CONSTRAINT_NAME AND t.CONSTRAINT_TYPE = 'CHECK' WHERE LOWER(t.TABLE_NAME) IN (" + checked + ")";
  if (auto clauses = co_await connection.query_params(std::move(checks), std::move(check_params))) {
    for (const auto& row : clauses->rows) {
      if (!row.empty() && row[0] && !row[0]->empty()) called += "SELECT " + *row[0] + ";\n";
    }
  }
  // With no trigger, default, generated column or check gathered, there is no text left for the
  // routine test.
  if (called.empty()) co_return std::nullopt;
  co_return co_await mysql_routines_concern(connection, called, backslash_escapes, ansi_quotes);
}

}  // namespace vesk::core
