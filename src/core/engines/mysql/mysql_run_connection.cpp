/*
 * Runs a script's statements on one MySQL or MariaDB session and turns the server's streamed
 * answers into result sets or a row stream. A statement is first judged for side effects where the
 * run asks for it, then sent and read item by item into an Answer, which applies the row cap and
 * the byte bound. Result columns carry the table they came from, and that origin is confirmed by a
 * further query on the same session, so it can be sent only once the first answer has been read to
 * its end. The SQL mode flags kept on the connection decide how statement text is scanned and
 * whether values may be bound.
 */
#include "core/engines/mysql/mysql_run_connection.h"

#include <mysql.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>


#include "base/text/random_uuid.h"
#include "base/text/utf8.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/mysql_name_match.h"
#include "core/engine/binary_cells.h"
#include "core/engine/judged_writes.h"
#include "core/engine/spent_rows.h"
#include "core/engines/mysql/mysql_queries.h"
#include "core/engines/mysql/mysql_routine_bodies.h"
#include "core/engines/mysql/mysql_session_setup.h"
#include "core/engines/mysql/mysql_written_tables.h"
#include "core/error/db_error_mapping.h"
#include "core/run/transaction_words.h"
#include "core/sql/function_name.h"
#include "core/sql/read_only_issue.h"
#include "core/sql/sql_words.h"
#include "core/sql/plain_read.h"
#include "core/sql/statement_class.h"
#include "core/sql/statement_label.h"

namespace vesk::core {

namespace {

// Types that share one type code are told apart by this character set: MYSQL_TYPE_BLOB with it is
// BLOB, with another it is TEXT.
constexpr unsigned binary_charset = 63;
// The server's error for a savepoint that does not exist.
constexpr std::uint16_t no_such_savepoint = 1305;

// The match is exact and in capitals, so the list must keep the spellings mysql_type_name gives; a
// binary type missing here would have its cells read as text.
bool is_binary_type_name(std::string_view name) {
  static constexpr std::string_view names[] = {"BIT",     "BLOB",       "BINARY",   "VARBINARY",
                                               "TINYBLOB", "MEDIUMBLOB", "LONGBLOB", "GEOMETRY"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// How a column's cells are read, told once from its type: a reading of
// millions of rows then costs no comparison of type names per cell.
enum class MySqlCellForm : std::uint8_t { Text, Binary, Date };

// Binary is settled by the type's name and dates by its number, so both must describe the same
// column.
MySqlCellForm mysql_cell_form(std::string_view type_name, int type) {
  if (is_binary_type_name(type_name)) return MySqlCellForm::Binary;
  return is_mysql_date_type(type) ? MySqlCellForm::Date : MySqlCellForm::Text;
}

// NULL is settled before the form is looked at, and an empty date text is kept as text, since
// there is no first byte to test.
Cell mysql_form_cell(MySqlCellForm form, std::optional<std::string_view> raw, bool cut) {
  if (!raw) return std::nullopt;
  if (form == MySqlCellForm::Binary) return binary_cell(*raw, cut);
  // A zero date comes as NUL bytes.
  if (form == MySqlCellForm::Date && !raw->empty() && raw->front() == '\0') return std::nullopt;
  return text_cell(*raw, cut);
}

// The origins set here are as the answer's metadata gives them; check_origins later confirms,
// marks or drops them.
std::vector<ResultColumn> columns_of(const std::vector<MySqlColumn>& metadata) {
  std::vector<ResultColumn> columns;
  columns.reserve(metadata.size());
  for (const MySqlColumn& column : metadata) {
    columns.push_back(ResultColumn{column.name, mysql_type_name(column), mysql_column_origin(column), false});
  }
  return columns;
}

// Used where an origin could not be confirmed or the answer is not one whole result, so that no
// column points at a table it was not checked against.
void drop_origins(std::vector<ResultColumn>& columns) {
  for (auto& column : columns) {
    column.source.reset();
    column.read_only_source = false;
  }
}

// A line is looked for only in errors the server itself raised. It counts from the start of the
// sent text, so it is handed on as an offset beside the statement's own first line in the script.
VeskError statement_error(DbClientError error, const ScriptStatement& statement) {
  std::optional<std::uint32_t> offset;
  if (error.error_class == DbErrorClass::Database) offset = mysql_error_line(error.message);
  return value_read_error(std::move(error), statement.start_line, offset);
}

// What one statement's answer gave, read as it streamed in.
struct Answer {
  ResultSet first;
  std::vector<ResultSet> extra_results;
  ResultSet current_extra;
  std::vector<int> first_types;
  // Type numbers for the set in current_extra, refilled at the first row of each further result
  // set.
  std::vector<int> extra_types;
  std::size_t results_completed = 0;
  // The affected rows reported at the end of the first result; the counts of later results are not
  // kept.
  std::uint64_t first_count = 0;
  // Rows kept over all result sets together: the cap is one for the whole answer, so a first set
  // that fills it leaves no room for the second.
  std::size_t kept = 0;
  bool truncated = false;
  bool headers_due = true;  // the next row starts a result set
  // Must be set before the first take_row, which uses it without a null check.
  RowAllowance* allowance = nullptr;

  // Results completed so far pick the target: with 0 rows go to `first`, and from 1 on to
  // `current_extra`.
  ResultSet& current() { return results_completed == 0 ? first : current_extra; }
  std::vector<int>& current_types() { return results_completed == 0 ? first_types : extra_types; }

  // False once the row cap or the run's byte bound is reached: the row is
  // dropped and its set marked cut.
  bool take_row(const MySqlItem& item, const std::vector<MySqlColumn>& metadata) {
    ResultSet& set = current();
    std::vector<int>& types = current_types();
    // Columns are filled in at a set's first row, so a set without rows ends with no columns;
    // execute_judged asks for them separately when the first result is empty.
    if (headers_due) {
      headers_due = false;
      set.columns = columns_of(metadata);
      types.clear();
      for (const auto& column : metadata) types.push_back(column.type);
    }
    if (kept < mysql_row_cap && !allowance->spent()) {
      Row row;
      row.reserve(item.cells.size());
      for (std::size_t i = 0; i < item.cells.size(); ++i) {
        // A cell beyond the known columns is read with an empty type name and type 0 instead of
        // indexing past the end.
        const std::string_view type_name = i < set.columns.size() ? std::string_view(set.columns[i].type_name) : "";
        row.push_back(mysql_cell(type_name, i < types.size() ? types[i] : 0, item.cells[i], allowance->cuts()));
      }
      // The allowance may refuse a row already built; it then falls through to the marks below,
      // just like a row past the cap.
      if (allowance->admit(row)) {
        set.rows.push_back(std::move(row));
        ++kept;
        return true;
      }
    }
    truncated = true;
    set.truncated = true;
    return false;
  }

  // Of three ends in one answer, the first fixes first_count and leaves `first` complete, while
  // the second and third each close an extra result.
  void result_completed(const MySqlItem& end) {
    headers_due = true;
    if (++results_completed == 1) {
      first_count = end.affected_rows;
      return;
    }
    close_extra();
  }

  // An extra set without rows is discarded, unless it was cut: then its very first row was refused
  // and the set must still show as truncated. The reset gives the next set a clean start after the
  // move.
  void close_extra() {
    if (!current_extra.rows.empty() || current_extra.truncated) extra_results.push_back(std::move(current_extra));
    current_extra = ResultSet{};
  }
};

// A read-only statement refused for what a routine or view it reaches does.
VeskError side_effect_refusal(const ScriptStatement& statement, std::string reason) {
  VeskError refused = read_only_refusal(ReadOnlyIssue{"", statement.start_line, ReadOnlyIssueKind::SideEffectFunction});
  refused.detail = std::move(reason);
  return refused;
}

// The most placeholders one prepared statement may hold.
constexpr std::size_t mysql_max_placeholders = 65535;

// The hyphens go so that the name can stand unquoted in SQL. The random part keeps it from
// matching a savepoint the script set itself, which a new one of the same name would replace.
std::string savepoint_name() {
  std::string hex = base::new_random_uuid();
  std::erase(hex, '-');
  return "vesk_state_" + hex;
}

}  // namespace

// Tells whether binding the values gives what the literal statement would. One unfit value sends
// the whole statement down the literal path, and an empty bound text means there is nothing to
// bind.
bool mysql_binds_as_literal(const BoundStatement& bound, bool empty_string_is_null) {
  if (bound.text.empty() || bound.values.size() > mysql_max_placeholders) return false;
  return std::all_of(bound.values.begin(), bound.values.end(),
                     [empty_string_is_null](const std::optional<std::string_view>& value) {
                       if (!value) return true;
                       const std::string_view text = *value;
                       // An empty text is refused only while the session reads empty strings as
                       // NULL; texts that mark a binary cell or are not valid UTF-8 are refused in
                       // either case.
                       return !(text.empty() && empty_string_is_null) && !is_binary_cell_text(text) &&
                              base::is_valid_utf8(text);
                     });
}

// The names given here also choose how cells are read, through is_binary_type_name, and which
// results need a time zone ("TIMESTAMP" in check_origins), so a changed spelling must be changed
// there too.
std::string mysql_type_name(const MySqlColumn& column) {
  const bool binary = column.charset == binary_charset;
  // The leading space lets it be appended as it is: an unsigned MYSQL_TYPE_LONG becomes "INT
  // UNSIGNED". Only the integer types take it.
  const std::string sign = (column.flags & UNSIGNED_FLAG) != 0 ? " UNSIGNED" : "";
  // The flags are tested before the type code because the server sends ENUM and SET columns with a
  // string type code; the switch alone would call them CHAR.
  if ((column.flags & ENUM_FLAG) != 0) return "ENUM";
  if ((column.flags & SET_FLAG) != 0) return "SET";
  switch (column.type) {
    case MYSQL_TYPE_TINY: return "TINYINT" + sign;
    case MYSQL_TYPE_SHORT: return "SMALLINT" + sign;
    case MYSQL_TYPE_INT24: return "MEDIUMINT" + sign;
    case MYSQL_TYPE_LONG: return "INT" + sign;
    case MYSQL_TYPE_LONGLONG: return "BIGINT" + sign;
    case MYSQL_TYPE_FLOAT: return "FLOAT";
    case MYSQL_TYPE_DOUBLE: return "DOUBLE";
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: return "DECIMAL";
    case MYSQL_TYPE_NULL: return "NULL";
    case MYSQL_TYPE_TIMESTAMP: return "TIMESTAMP";
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: return "DATE";
    case MYSQL_TYPE_TIME: return "TIME";
    case MYSQL_TYPE_DATETIME: return "DATETIME";
    case MYSQL_TYPE_YEAR: return "YEAR";
    case MYSQL_TYPE_BIT: return "BIT";
    case MYSQL_TYPE_ENUM: return "ENUM";
    case MYSQL_TYPE_SET: return "SET";
    case MYSQL_TYPE_GEOMETRY: return "GEOMETRY";
    case MYSQL_TYPE_JSON: return "JSON";
    case MYSQL_TYPE_STRING: return binary ? "BINARY" : "CHAR";
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING: return binary ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_TINY_BLOB: return binary ? "TINYBLOB" : "TINYTEXT";
    case MYSQL_TYPE_BLOB: return binary ? "BLOB" : "TEXT";
    case MYSQL_TYPE_MEDIUM_BLOB: return binary ? "MEDIUMBLOB" : "MEDIUMTEXT";
    case MYSQL_TYPE_LONG_BLOB: return binary ? "LONGBLOB" : "LONGTEXT";
    default: return "UNKNOWN";
  }
}

std::optional<ColumnSource> mysql_column_origin(const MySqlColumn& column) {
  // A computed column, such as a sum, names no table or column and so has no origin.
  if (column.original_table.empty() || column.original_name.empty()) return std::nullopt;
  // The database and the table come as separate fields, so a table name
  // holding a full stop is never cut in two.
  return ColumnSource{column.schema.empty() ? std::string("main") : column.schema, column.original_table,
                      column.original_name};
}

// Works out the form anew for each cell; stream_rows instead keeps one form per column.
Cell mysql_cell(std::string_view type_name, int type, std::optional<std::string_view> raw, bool cut) {
  return mysql_form_cell(mysql_cell_form(type_name, type), raw, cut);
}

std::optional<std::uint32_t> mysql_error_line(std::string_view message) {
  constexpr std::string_view marker = " at line ";
  // Searched from the end, because the statement text quoted earlier in the message may hold the
  // same words.
  const std::size_t at = message.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = message.substr(at + marker.size());
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  std::uint32_t line = 0;
  const auto [end, status] = std::from_chars(rest.data(), rest.data() + digits, line);
  // A number too large for 32 bits gives no line rather than a wrong one.
  if (status != std::errc()) return std::nullopt;
  return line;
}

// The flags describe the session as it is when handed over; begin_reading_sql_mode replaces the
// three that depend on the SQL mode.
MySqlRunConnection::MySqlRunConnection(MySqlConnection connection, bool backslash_escapes, bool ansi_quotes,
                                       bool is_mariadb, bool empty_string_is_null,
                                       std::optional<SessionPlace> place, bool read_only_session)
    : place_(std::move(place)),
      connection_(std::move(connection)),
      backslash_escapes_(backslash_escapes),
      ansi_quotes_(ansi_quotes),
      is_mariadb_(is_mariadb),
      empty_string_is_null_(empty_string_is_null),
      read_only_session_(read_only_session) {}

base::Async<Result<void>> MySqlRunConnection::begin_read_only() {
  auto done = co_await connection_.execute("START TRANSACTION READ ONLY");
  if (!done) co_return fail(map_db_error(std::move(done.error())));
  co_return Result<void>();
}

base::Async<void> MySqlRunConnection::rollback() {
  // Stops at the first success and gives up silently after three failures, so a caller that must
  // know the outcome has to probe the transaction.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (co_await connection_.execute("ROLLBACK")) co_return;
  }
}

base::Async<void> MySqlRunConnection::rollback_quietly() { (void)co_await connection_.execute("ROLLBACK"); }

base::Async<void> MySqlRunConnection::close() {
  // The connection is closed before place_ is dropped, so the place is not let go while the
  // session is still open.
  connection_.close();
  place_.reset();
  co_return;
}

base::Async<Result<void>> MySqlRunConnection::execute_text(std::string text) {
  auto done = co_await connection_.execute(std::move(text));
  if (!done) co_return fail(map_db_error(std::move(done.error())));
  co_return Result<void>();
}

// A reset returns session variables to their defaults, the read-only mode among them, so that mode
// is set again. If that fails the whole call fails, since the session would then accept writes.
base::Async<Result<void>> MySqlRunConnection::restore_session() {
  auto reset = co_await connection_.reset_session();
  if (!reset) co_return fail(map_db_error(std::move(reset.error())));
  if (read_only_session_) {
    std::string again = "SET SESSION TRANSACTION READ ONLY";
    auto done = co_await connection_.execute(std::move(again));
    if (!done) co_return fail(map_db_error(std::move(done.error())));
  }
  co_return Result<void>();
}

// Tries the cheapest source first: the status already held by the client, then MariaDB's variable,
// then a savepoint. A question that itself fails gives Unknown, not a guess.
base::Async<TransactionState> MySqlRunConnection::probe_transaction() {
  // Every OK and end-of-rows packet carries whether a transaction is open:
  // after a command that ended so, nothing needs asking. An error packet
  // carries nothing (and some errors end the transaction), so then the
  // server is asked.
  if (MYSQL* native = connection_.native(); native != nullptr && connection_.reusable() && mysql_errno(native) == 0) {
    unsigned int status = 0;
    if (mariadb_get_infov(native, MARIADB_CONNECTION_SERVER_STATUS, &status) == 0) {
      co_return (status & SERVER_STATUS_IN_TRANS) != 0 ? TransactionState::InTransaction
                                                       : TransactionState::NoTransaction;
    }
  }
  if (is_mariadb_) {
    auto state = co_await mysql_fetch_text(connection_, "SELECT CAST(@@in_transaction AS CHAR)");
    if (!state) co_return TransactionState::Unknown;
    co_return *state == "1" ? TransactionState::InTransaction : TransactionState::NoTransaction;
  }
  // MySQL has no variable for it: a savepoint can be released only inside
  // a transaction, and releasing it leaves the transaction as it was.
  const std::string name = savepoint_name();
  // With autocommit on and no open transaction this succeeds too, but the savepoint is gone once
  // the statement ends; the answer therefore comes from the release below.
  if (!co_await connection_.execute("SAVEPOINT " + name)) co_return TransactionState::Unknown;
  auto released = co_await connection_.execute("RELEASE SAVEPOINT " + name);
  if (released) co_return TransactionState::InTransaction;
  const DbClientError& error = released.error();
  // Only the missing savepoint proves that no transaction is open; another failure, such as a lost
  // connection, says nothing about it.
  if (error.error_class == DbErrorClass::Database && error.mysql_number == no_such_savepoint) {
    co_return TransactionState::NoTransaction;
  }
  co_return TransactionState::Unknown;
}

// Changes the columns in place and returns the session's time zone, or none when nothing needed
// asking or the query failed.
base::Async<std::optional<std::string>> MySqlRunConnection::check_origins(std::vector<ResultColumn>& columns) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& column : columns) {
    if (!column.source) continue;
    std::pair<std::string, std::string> pair{column.source->schema, column.source->table};
    // Each table is asked about once: ten columns from two tables make two lookups.
    if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(std::move(pair));
  }
  // A TIMESTAMP is written in the session's zone, so the zone goes with a
  // result that holds one even when no column of it names a table: a file
  // of the result says the zone its texts are in.
  const bool timestamps =
      std::ranges::any_of(columns, [](const ResultColumn& column) { return column.type_name == "TIMESTAMP"; });
  if (pairs.empty() && !timestamps) co_return std::nullopt;
  // Each origin is looked up by its exact names and answered with its place
  // in the list, so a view whose name differs from a table's only by case
  // or accent never lends the table its kind.
  std::string sql;
  std::vector<std::optional<std::string>> params;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) sql += " UNION ALL ";
    // Two tables and the zone make three SELECTs joined by UNION ALL, their rows marked '0', '1'
    // and 'zone'. The marks are needed because the order of the rows is not guaranteed.
    sql += "SELECT '" + std::to_string(i) + "', CAST(TABLE_TYPE AS CHAR) FROM information_schema.TABLES WHERE " +
           mysql_object_name_is("TABLE_SCHEMA") + " AND " + mysql_object_name_is("TABLE_NAME");
    bind_mysql_object_name(params, pairs[i].first);
    bind_mysql_object_name(params, pairs[i].second);
  }
  if (!sql.empty()) sql += " UNION ALL ";
  sql += "SELECT 'zone', CAST(@@session.time_zone AS CHAR)";
  auto rows = co_await connection_.query_params(std::move(sql), std::move(params));
  // The statement itself has already succeeded, so a failed lookup costs the result its origins
  // and zone, not the result itself.
  if (!rows) {
    drop_origins(columns);
    co_return std::nullopt;
  }
  std::optional<std::string> zone;
  // An empty entry means no row came back for that table, which is different from a kind that came
  // back as NULL.
  std::vector<std::optional<std::string>> kinds(pairs.size());
  for (const auto& row : rows->rows) {
    if (row.size() < 2 || !row[0]) continue;
    if (*row[0] == "zone") {
      zone = row[1];
      continue;
    }
    std::size_t place = 0;
    const std::string& text = *row[0];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), place);
    // A mark that is not wholly a number, or is past the list, is skipped, so the index below
    // stays in range.
    if (error != std::errc() || end != text.data() + text.size() || place >= kinds.size()) continue;
    // A NULL kind becomes an empty text: the table was found, but its columns will count as
    // read-only.
    kinds[place] = row[1].value_or("");
  }
  for (auto& column : columns) {
    if (!column.source) continue;
    const std::pair<std::string, std::string> pair{column.source->schema, column.source->table};
    // The search finds its pair, since the list was built from these same columns; the position is
    // the number the table had in the query.
    const auto place = static_cast<std::size_t>(std::find(pairs.begin(), pairs.end(), pair) - pairs.begin());
    // No such table was found under the exact names, so the origin cannot be relied on and is
    // dropped.
    if (!kinds[place]) {
      column.source.reset();
      continue;
    }
    // Anything but a base table, a view for instance, keeps its origin but is marked read-only.
    column.read_only_source = *kinds[place] != "BASE TABLE";
  }
  co_return zone;
}

base::Async<Result<StatementOutcome>> MySqlRunConnection::execute_read_only(const ScriptStatement& statement) {
  // Only on MariaDB are the transaction's start and the routine check handed over together; other
  // servers take the base class's path.
  if (!is_mariadb_) co_return co_await RunConnection::execute_read_only(statement);
  std::string begin = "START TRANSACTION READ ONLY";
  auto judged =
      co_await mysql_routines_concern_after(connection_, std::move(begin), statement.text, backslash_escapes_,
                                            ansi_quotes_);
  if (!judged) co_return fail(map_db_error(std::move(judged.error())));
  if (*judged) co_return fail(side_effect_refusal(statement, std::move(**judged)));
  // Goes past execute, whose read-only branch would run the same routine check a second time.
  co_return co_await execute_judged(statement);
}

// Judges before anything of the statement is sent: a read-only run asks about the routines it
// reaches, while a writing run is judged only when judge_writes_ is set. Transaction commands skip
// that second check.
base::Async<Result<StatementOutcome>> MySqlRunConnection::execute(const ScriptStatement& statement, bool read_only) {
  if (read_only) {
    if (auto reason = co_await mysql_routines_concern(connection_, statement.text, backslash_escapes_, ansi_quotes_)) {
      co_return fail(side_effect_refusal(statement, std::move(*reason)));
    }
  } else if (judge_writes_ && !is_transaction_command(statement.text, SqlDialect::MySql)) {
    if (auto reason = co_await mysql_write_concern(connection_, statement.text, backslash_escapes_, ansi_quotes_)) {
      VeskError refused = unnamed_effect_error(statement_label(statement.text, SqlDialect::MySql), std::move(*reason));
      refused.line = statement.start_line;
      co_return fail(std::move(refused));
    }
  }
  co_return co_await execute_judged(statement);
}

// Runs a statement without judging it, so callers do that first. The order inside matters: the
// answer is read, then an empty result is described, then origins are looked up, all on the one
// connection.
base::Async<Result<StatementOutcome>> MySqlRunConnection::execute_judged(const ScriptStatement& statement) {
  const StatementClass statement_class = classify_statement(statement.text, SqlDialect::MySql);
  std::string label = statement_label(statement.text, SqlDialect::MySql);

  if (auto sent = co_await connection_.send_query(statement.text); !sent) {
    co_return fail(statement_error(std::move(sent.error()), statement));
  }
  const bool stoppable = is_plain_read(statement, SqlDialect::MySql, backslash_escapes_, ansi_quotes_);
  Answer answer;
  answer.allowance = &allowance();
  for (bool reading = true; reading;) {
    auto item = co_await connection_.next();
    if (!item) co_return fail(statement_error(std::move(item.error()), statement));
    switch (item->kind) {
      // Past the cap only a plain read stops, leaving the rest unread for
      // the run loop to stop on the server; anything else is read to its
      // end, keeping no more rows, so its changes are complete and a late
      // error is its own.
      case MySqlItemKind::Row: reading = answer.take_row(*item, connection_.columns()) || !stoppable; break;
      // Reading here goes through next() without a sink, so rows arrive one at a time as Row items
      // and there is nothing to do for this one.
      case MySqlItemKind::Rows: break;
      case MySqlItemKind::CommandEnd: answer.result_completed(*item); break;
      case MySqlItemKind::End: reading = false; break;
    }
  }
  // A plain read stopped at the cap leaves the loop before its result's end arrives, so a cut
  // extra set is still open here and would otherwise be lost.
  answer.close_extra();

  // A capped answer is still streaming: anything sent now would first read
  // all of it.
  std::optional<std::vector<ResultColumn>> described;
  if (!answer.truncated && answer.first.rows.empty() &&
      (statement_class.kind == StatementClassKind::Read || has_returning_clause(statement.text, SqlDialect::MySql))) {
    std::string text = statement.text;
    // An empty SELECT still shows its column headers this way. A failed describe is ignored, and
    // the result then simply has no headers.
    if (auto metadata = co_await connection_.describe(std::move(text)); metadata) described = columns_of(*metadata);
  }

  if (!answer.extra_results.empty() || answer.first.truncated) {
    drop_origins(answer.first.columns);
  } else if (!answer.truncated) {
    // Both choices are lvalues, so check_origins changes whichever list goes into the outcome, not
    // a copy.
    std::optional<std::string> zone = co_await check_origins(described ? *described : answer.first.columns);
    if (zone) answer.first.text_settings = ResultTextSettings{.time_zone = std::move(zone)};
  }
  for (auto& set : answer.extra_results) drop_origins(set.columns);

  CollectedStatement pieces{std::move(answer.first), std::move(answer.extra_results), answer.first_count,
                            std::move(described), statement_class, std::move(label)};
  co_return assemble_statement_outcome(std::move(pieces));
}

// Runs the statement with its values bound, and falls back to the literal text when a value does
// not fit or the server will not prepare it. The literal also supplies the line for errors.
base::Async<Result<StatementOutcome>> MySqlRunConnection::execute_bound(BoundStatement bound,
                                                                        const ScriptStatement& literal) {
  if (!mysql_binds_as_literal(bound, empty_string_is_null_)) co_return co_await execute_under_settings(literal);
  // No value here is binary; a marked text is bound as the text itself.
  for (std::optional<std::string_view>& value : bound.values) {
    if (value) value = unmarked_text(*value);
  }
  CollectedStatement pieces;
  // Class and label are taken before the settings are put in front, so that they describe the
  // statement itself and not its prefix.
  pieces.statement_class = classify_statement(bound.text, SqlDialect::MySql);
  pieces.label = statement_label(bound.text, SqlDialect::MySql);
  if (!statement_settings_.empty()) bound.text = statement_settings_ + bound.text;
  auto changed = co_await connection_.execute_bound(bound.text, bound.values);
  if (!changed) co_return fail(statement_error(std::move(changed.error()), literal));
  if (!*changed) co_return co_await execute_under_settings(literal);
  // This path carries a row count and no result sets, so the other pieces keep their defaults.
  pieces.first_count = **changed;
  co_return assemble_statement_outcome(std::move(pieces));
}

base::Async<Result<StatementOutcome>> MySqlRunConnection::execute_under_settings(const ScriptStatement& statement) {
  if (statement_settings_.empty()) co_return co_await execute(statement, false);
  ScriptStatement under = statement;
  // The server counts error lines from the start of the sent text, so a line break in the settings
  // would shift the reported line.
  under.text = statement_settings_ + statement.text;
  co_return co_await execute(under, false);
}

// Opens the transaction and reads the SQL mode in one round trip, then refreshes the flags, so
// that later statements are scanned by the mode really in force.
base::Async<Result<StatementOutcome>> MySqlRunConnection::begin_reading_sql_mode(const ScriptStatement& begin) {
  auto rows =
      co_await mysql_fetch_rows(connection_, "BEGIN NOT ATOMIC START TRANSACTION; SELECT @@sql_mode; END", {}, 1);
  if (!rows) co_return fail(statement_error(std::move(rows.error()), begin));
  // Without exactly one non-null value the flags would stay as they were and might not match the
  // session, so the call fails instead of going on.
  if (rows->rows.size() != 1 || rows->rows.front().size() != 1 || !rows->rows.front().front()) {
    co_return fail(VeskError::other("The session's SQL mode could not be read"));
  }
  const std::string& sql_mode = *rows->rows.front().front();
  const SessionFlags flags = sql_mode_flags(sql_mode);
  backslash_escapes_ = flags.backslash_escapes;
  ansi_quotes_ = flags.ansi_quotes;
  empty_string_is_null_ = sql_mode_names(sql_mode, "EMPTY_STRING_IS_NULL");
  // The outcome is put together as if the script's own BEGIN had run, with its class and label and
  // without the mode that was read.
  CollectedStatement pieces;
  pieces.statement_class = classify_statement(begin.text, SqlDialect::MySql);
  pieces.label = statement_label(begin.text, SqlDialect::MySql);
  co_return assemble_statement_outcome(std::move(pieces));
}

// Sends the first result's rows to the stream without the row cap or byte bound of execute_judged,
// and returns the number of rows the stream reports. Reading alternates with sending: the sink
// fills a piece, the loop flushes it.
base::Async<Result<std::uint64_t>> MySqlRunConnection::stream_rows(const ScriptStatement& statement,
                                                                    RowStream& stream) {
  if (auto sent = co_await connection_.send_query(statement.text); !sent) {
    co_return fail(statement_error(std::move(sent.error()), statement));
  }
  std::vector<MySqlCellForm> forms;
  bool first_result = true;
  // The sink cannot wait, so a full piece pauses the reading for its send.
  const MySqlConnection::RowsSink sink = [&](std::span<const std::optional<std::string_view>> cells) {
    // Returning true keeps the reading going. Rows of later results, and those after a stop, are
    // thrown away but still read, so the answer reaches its end and the connection can take
    // another command.
    if (!first_result || stream.stopped()) return true;
    // Filled at the first row, when the column metadata is there, and then used for all the rows
    // that follow.
    if (forms.empty()) {
      for (const MySqlColumn& column : connection_.columns()) {
        forms.push_back(mysql_cell_form(mysql_type_name(column), column.type));
      }
    }
    Row row;
    row.reserve(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // The last argument is false: cells are passed on whole here, while take_row lets the
      // allowance decide whether they are cut.
      row.push_back(mysql_form_cell(i < forms.size() ? forms[i] : MySqlCellForm::Text, cells[i], false));
    }
    // put answers true when the piece is full, and the negation turns that into the sink's signal
    // to pause.
    return !stream.put(std::move(row));
  };
  for (bool reading = true; reading;) {
    auto item = co_await connection_.next_rows(sink);
    if (!item) co_return fail(statement_error(std::move(item.error()), statement));
    switch (item->kind) {
      case MySqlItemKind::Row: break;
      case MySqlItemKind::Rows:
        co_await stream.flush();
        // Comes after the flush, once the rows of the piece have been handed on.
        drop_spent_rows();
        break;
      case MySqlItemKind::CommandEnd: first_result = false; break;
      case MySqlItemKind::End: reading = false; break;
    }
  }
  // Sends the last piece, which may be only partly full and so did not pause the reading.
  co_await stream.flush();
  co_return stream.rows();
}

}  // namespace vesk::core
