/*
 * Runs SQL text on one SQLite connection and turns the answers into outcomes, refusals or streamed
 * pieces of rows. `execute` classifies the text, may judge its writes, and hands it to `run_text`,
 * which prepares and steps the statements in turn. `execute_bound` reuses one prepared statement
 * between calls, while `stream_rows` keeps its own open from piece to piece. Work on the handle is
 * packed into a call given to the connection, and a guard's refusal is thread-local, so it is
 * taken inside that same call. The connection is set up by `open_sqlite_run_connection` before
 * use, and `close` finalizes the kept statement first.
 */
#include "core/engines/sqlite/sqlite_run_connection.h"

#include <sqlite3.h>

#include <functional>

#include "base/text/utf8.h"
#include "core/dialect/cell_texts.h"
#include "core/engine/binary_cells.h"
#include "core/engine/judged_writes.h"
#include "core/engine/spent_rows.h"
#include "core/driver/sqlite_error_adapter.h"
#include "core/engines/sqlite/sqlite_calls.h"
#include "core/engines/sqlite/sqlite_read_only_guard.h"
#include "core/engines/sqlite/sqlite_written_tables.h"
#include "core/error/db_error_mapping.h"
#include "core/sql/plain_read.h"
#include "core/sql/read_only_issue.h"
#include "core/sql/sql_words.h"
#include "core/sql/statement_class.h"
#include "core/sql/statement_label.h"
#include "core/timeout/connect_deadline.h"

namespace vesk::core {

namespace {

// Ties a prepared statement to its owner, so an early return on a refusal or an error still
// finalizes it.
struct StatementFinalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

// The type name for a value as stored, not as declared. SQLITE_NULL has no case of its own and
// takes the default.
std::string_view storage_class_name(int storage_class) {
  switch (storage_class) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

// The columns of a prepared statement; with a current row, a column without
// a declared type is named after the storage class of that row's value.
std::vector<ResultColumn> columns_of(sqlite3_stmt* statement, bool has_row) {
  std::vector<ResultColumn> columns;
  const int count = sqlite3_column_count(statement);
  columns.reserve(static_cast<std::size_t>(count));
  for (int c = 0; c < count; ++c) {
    ResultColumn column;
    const char* name = sqlite3_column_name(statement, c);
    column.name = name == nullptr ? "" : name;
    // "NULL" here means that SQLite knows no declared type, as for an expression. `SELECT 1 + 1`
    // is "NULL" when only prepared and becomes "INTEGER" once a row is current, because the
    // storage class belongs to a row's value.
    column.type_name = sqlite_declared_type_name(sqlite3_column_decltype(statement, c));
    if (column.type_name == "NULL" && has_row) {
      column.type_name = std::string(storage_class_name(sqlite3_column_type(statement, c)));
    }
    const char* table = sqlite3_column_table_name(statement, c);
    const char* origin = sqlite3_column_origin_name(statement, c);
    // An expression has no table or origin, so its column is left without a source. Both must be
    // there before a result column can be traced back to a table's column.
    if (table != nullptr && origin != nullptr) {
      const char* database = sqlite3_column_database_name(statement, c);
      column.source = ColumnSource{database == nullptr ? "main" : database, table, origin};
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

// With `cut`, long values are kept cut (see `RowKeeping`), texts and blobs
// read where SQLite holds them.
Row cells_of(sqlite3_stmt* statement, bool cut = false) {
  Row row;
  const int count = sqlite3_column_count(statement);
  row.reserve(static_cast<std::size_t>(count));
  for (int c = 0; c < count; ++c) {
    if (cut && sqlite3_column_type(statement, c) == SQLITE_TEXT) {
      // The text is fetched before its size: sqlite3_column_text may convert the value, and
      // sqlite3_column_bytes then counts the converted form. The pointer holds only until the
      // statement is stepped, reset or finalized.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, c));
      row.emplace_back(text_cell(std::string_view(text == nullptr ? "" : text, size), true));
      continue;
    }
    if (cut && sqlite3_column_type(statement, c) == SQLITE_BLOB) {
      // SQLite returns a null pointer for a blob of zero bytes, so an empty literal stands in for
      // it and the cell is an empty blob, not a NULL.
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, c));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, c));
      row.emplace_back(binary_cell(std::string_view(bytes == nullptr ? "" : bytes, size), true));
      continue;
    }
    SqliteValue value = sqlite_calls::read_value(statement, c);
    // An SQL NULL becomes a cell without a value, which keeps it apart from an empty text, since
    // that goes through `marked_text`.
    if (value.storage_class == SQLITE_NULL) {
      row.emplace_back();
    } else if (value.storage_class == SQLITE_BLOB) {
      row.emplace_back(encode_binary_cell(value.bytes));
    } else if (value.storage_class != SQLITE_TEXT) {
      row.emplace_back(std::move(value.bytes));  // a number's digits
    } else if (base::is_valid_utf8(value.bytes)) {
      row.emplace_back(marked_text(std::move(value.bytes)));
    } else {
      // SQLite does not check that a TEXT value is valid UTF-8, so a broken one is converted
      // before it is kept as a cell.
      row.emplace_back(marked_text(base::to_valid_utf8(value.bytes)));
    }
  }
  return row;
}

// What one call of `run_text` brings back. A refusal travels in a successful result with `refused`
// set, so the caller has to test `refused` before it uses `collected` or `allowance`.
struct Answer {
  CollectedStatement collected;
  // What the run has kept, this statement's rows included.
  RowAllowance allowance;
  // The columns of the text's first statement, from preparing it.
  std::optional<std::vector<ResultColumn>> first_columns;
  // Why a read-only run was refused before anything of it ran to its end.
  std::optional<ReadOnlyIssue> refused;
};

// Prepares the statements of [from, end) without running any: whether
// SQLite would run one more statement there. A text SQLite cannot prepare
// counts, since a run would go on to it; a NUL ends what SQLite reads.
bool holds_statement(sqlite3* db, const char* from, const char* end) {
  // White space or a comment prepares without error to a null statement, and the scan moves on to
  // `next`. After `SELECT 1;` a rest of ` -- done` gives false, while ` DELETE FROM t` gives true.
  while (from < end) {
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    const int rc = sqlite3_prepare_v2(db, from, static_cast<int>(end - from), &raw, &next);
    StatementPtr statement(raw);
    if (rc != SQLITE_OK || raw != nullptr) return true;
    // Without progress the same bytes would be prepared again for ever, which is what a NUL would
    // cause.
    if (next == nullptr || next <= from) return false;
    from = next;
  }
  return false;
}

// What SQLite says of a statement of a read-only run, past the text check
// that passed it: it writes, or more statements follow it in the same text
// (the check counted one).
std::optional<ReadOnlyIssue> engine_read_only_issue(sqlite3* db, sqlite3_stmt* statement, const char* tail,
                                                    const char* end) {
  // Asked first, so a text that both writes and goes on with more statements is reported by the
  // label of the write. The line number 1 is only a placeholder that `execute` replaces with the
  // statement's start line.
  if (!sqlite3_stmt_readonly(statement)) {
    const char* sql = sqlite3_sql(statement);
    return ReadOnlyIssue{statement_label(sql == nullptr ? "" : sql, SqlDialect::Sqlite), 1,
                         ReadOnlyIssueKind::NotARead};
  }
  if (holds_statement(db, tail, end)) return ReadOnlyIssue{"", 1, ReadOnlyIssueKind::SeveralStatements};
  return std::nullopt;
}

// A failure of a read-only run that the connection's guard caused is the
// guard's refusal.
DbResult<Answer> failed(sqlite3* db, int rc, bool read_only) {
  // Only a read-only run looks for a denial. When there is one, the result is a success carrying
  // `refused`, so the user sees what was refused instead of SQLite's bare error.
  if (read_only) {
    if (auto denied = take_read_only_denial()) {
      Answer answer;
      answer.refused = std::move(denied);
      return answer;
    }
  }
  return db_fail(sqlite_connection_error(db, rc));
}

// Runs every statement of `text` in turn. Rows are kept up to the cap over
// all result sets and within what `allowance` leaves; past either a plain
// read stops, anything else is stepped to its end without keeping rows, so
// its changes are complete. A read-only run has SQLite judge each statement
// before it runs.
DbResult<Answer> run_text(sqlite3* db, const std::string& text, bool stoppable, bool read_only,
                          RowAllowance allowance) {
  Answer answer;
  answer.allowance = allowance;
  CollectedStatement& out = answer.collected;
  ResultSet current_extra;
  std::size_t completed = 0;
  // Counts rows over all result sets of the text, so a first statement that keeps all but two rows
  // of the cap leaves room for two in the later ones. `completed` counts only statements stepped
  // to their end.
  std::size_t kept = 0;
  const char* tail = text.data();
  const char* const end = text.data() + text.size();
  bool stopped = false;
  (void)take_read_only_denial();
  while (tail < end && !stopped) {
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &raw, &next);
    StatementPtr statement(raw);
    if (rc != SQLITE_OK) return failed(db, rc, read_only);
    // SQLite reads no further than a NUL: the tail then stays where it was.
    if (next == nullptr || (next <= tail && raw == nullptr)) break;
    // Moved before the statement runs, because the read-only judgement below looks at what follows
    // this statement, not at the statement itself.
    tail = next;
    if (raw == nullptr) continue;  // only white space or comments
    if (read_only) {
      // Looking for further statements prepares them, and the guard may refuse one of those. That
      // denial is dropped, since `issue` already says why the run is refused.
      if (auto issue = engine_read_only_issue(db, raw, tail, end)) {
        (void)take_read_only_denial();
        answer.refused = std::move(issue);
        return answer;
      }
    }
    if (!answer.first_columns) answer.first_columns = columns_of(raw, false);

    // The first statement that is not blank fills `out.first`, and later ones share
    // `current_extra`, which is emptied between them.
    ResultSet& set = completed == 0 ? out.first : current_extra;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
      // Waits for the first row because the storage classes are known only then. A statement that
      // gives no rows leaves `columns` empty, and `first_columns` may describe it instead.
      if (set.columns.empty() && set.rows.empty()) set.columns = columns_of(raw, true);
      if (kept < sqlite_row_cap && !answer.allowance.spent()) {
        Row row = cells_of(raw, answer.allowance.cuts());
        if (answer.allowance.admit(row)) {
          set.rows.push_back(std::move(row));
          ++kept;
          continue;
        }
      }
      // Reached when the cap or the allowance is used up, or when the allowance does not admit
      // this row. A text that is not stoppable goes on stepping, so a change with RETURNING still
      // reaches all its rows.
      set.truncated = true;
      if (stoppable) {
        stopped = true;
        break;
      }
    }
    // Tested before `rc`, which is still SQLITE_ROW after an early stop and would be taken for a
    // failure below.
    if (stopped) break;
    if (rc != SQLITE_DONE) return failed(db, rc, read_only);
    if (++completed == 1) {
      // sqlite3_changes64 keeps the count of the last insert, update or delete on the connection,
      // so a read would otherwise report the rows of an earlier statement.
      out.first_count = sqlite3_stmt_readonly(raw) ? 0 : static_cast<std::uint64_t>(sqlite3_changes64(db));
    } else {
      // A later statement without rows leaves no result set: `SELECT 1; SELECT 2 WHERE 0; SELECT
      // 3` gives the first set and one extra, the 3.
      if (!current_extra.rows.empty() || current_extra.truncated) out.extra_results.push_back(std::move(current_extra));
      current_extra = ResultSet{};
    }
  }
  // Has something to add only when the loop stopped partway through a later statement; after a
  // normal end `current_extra` is already empty.
  if (!current_extra.rows.empty() || current_extra.truncated) out.extra_results.push_back(std::move(current_extra));
  return answer;
}

base::Async<DbResult<Answer>> run_text_on(SqliteConnection& connection, std::string text, bool stoppable,
                                          bool read_only, RowAllowance allowance) {
  // The call owns its text and works on a copy of the allowance. The caller's allowance changes
  // only when `execute` stores the one that comes back.
  std::function<DbResult<Answer>(sqlite3*)> call = [text = std::move(text), stoppable, read_only,
                                                    allowance](sqlite3* db) {
    return run_text(db, text, stoppable, read_only, allowance);
  };
  return with_sqlite_handle(connection, std::move(call));
}

base::Async<DbResult<void>> install_interrupt_check(SqliteConnection& connection, InterruptFlag flag) {
  std::function<DbResult<void>(sqlite3*)> call = [](sqlite3* db) -> DbResult<void> {
    if (db == nullptr) return db_fail(sqlite_error(SQLITE_MISUSE, "the connection is closed"));
    return DbResult<void>();
  };
  // The handle is taken first, so a connection that is no longer usable
  // fails here, before the handler is set.
  auto taken = co_await connection.with_handle(std::move(call));
  if (!taken) co_return db_fail(std::move(taken.error()));
  connection.stop_watching_interrupt();
  connection.watch_interrupt(std::move(flag));
  co_return DbResult<void>();
}

// The bytes of a binary cell text's hex digits.
std::string hex_bytes(std::string_view hex) {
  // Takes two digits for one byte: "4f2A" gives 0x4F and 0x2A, since setting bit 0x20 turns 'A'
  // into 'a', and 'a' - 'a' + 10 is 10. An odd last digit is ignored. Digits are not checked, so
  // the input must be hex.
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    bytes.push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  }
  return bytes;
}

}  // namespace

// The statement `execute_bound` keeps between calls, with the text it was prepared from.
// `run_bound` reuses it while the text stays the same, so a thousand inserts of one shape are
// prepared once.
struct SqliteRunConnection::KeptStatement {
  std::string text;
  StatementPtr statement;
};

namespace {

// Binds the values and steps the statement once through: the rows it changed.
DbResult<std::uint64_t> run_bound(sqlite3* db, SqliteRunConnection::KeptStatement& kept, const BoundStatement& bound) {
  if (!kept.statement || kept.text != bound.text) {
    // Emptied before the new text is prepared. If that fails, nothing stale is left, and the next
    // call prepares again instead of running a statement that does not match its text.
    kept.statement.reset();
    kept.text.clear();
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v3(db, bound.text.data(), static_cast<int>(bound.text.size()),
                                      SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    StatementPtr statement(raw);
    if (rc != SQLITE_OK) return db_fail(sqlite_connection_error(db, rc));
    kept.statement = std::move(statement);
    kept.text = bound.text;
  }
  sqlite3_stmt* statement = kept.statement.get();
  std::string bytes;
  for (std::size_t i = 0; i < bound.values.size(); ++i) {
    // SQLite numbers parameters from 1, so `values[0]` goes to the first parameter.
    const int at = static_cast<int>(i + 1);
    const std::optional<std::string_view>& value = bound.values[i];
    int rc = SQLITE_OK;
    if (!value) {
      rc = sqlite3_bind_null(statement, at);
    } else if (const std::optional<std::string_view> hex = binary_cell_hex(*value)) {
      bytes = hex_bytes(*hex);
      // SQLITE_TRANSIENT makes SQLite copy the bytes at once, which is needed because `bytes` is
      // overwritten by the next binary value in this loop.
      rc = sqlite3_bind_blob64(statement, at, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    } else {
      const std::string_view text = unmarked_text(*value);
      // SQLITE_STATIC makes no copy: SQLite reads the text where it lies, so it must stay
      // unchanged until the bindings are cleared below.
      rc = sqlite3_bind_text64(statement, at, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) {
      // The statement itself stays prepared for the next call; only its pointers into the caller's
      // texts are dropped.
      sqlite3_clear_bindings(statement);
      return db_fail(sqlite_connection_error(db, rc));
    }
  }
  // Steps to the end even when rows come back, so a RETURNING clause does not leave the change
  // half done. The rows themselves are not kept.
  int rc = SQLITE_ROW;
  while (rc == SQLITE_ROW) rc = sqlite3_step(statement);
  // The count and any error message are read before the reset, while they still belong to this
  // step.
  DbResult<std::uint64_t> result = static_cast<std::uint64_t>(sqlite3_changes64(db));
  if (rc != SQLITE_DONE) result = db_fail(sqlite_connection_error(db, rc));
  // The texts bound without a copy belong to the caller.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return result;
}

// Runs `bound` unless SQLite cannot bind that many values (then none).
// Plain functions: GCC 12 destroys twice a lambda with non-trivial captures
// made inside a coroutine.
base::Async<DbResult<std::optional<std::uint64_t>>> run_bound_on(
    SqliteConnection& connection, std::shared_ptr<SqliteRunConnection::KeptStatement> kept, BoundStatement bound) {
  std::function<DbResult<std::optional<std::uint64_t>>(sqlite3*)> call =
      [kept = std::move(kept), bound = std::move(bound)](sqlite3* db) -> DbResult<std::optional<std::uint64_t>> {
    // An empty optional means that nothing ran, which differs from a run that changed 0 rows.
    // Passing -1 reads the limit without setting it: with a limit of 32766, that many values are
    // bound and 32767 are not.
    if (bound.text.empty() ||
        bound.values.size() > static_cast<std::size_t>(sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1))) {
      return std::optional<std::uint64_t>();
    }
    auto changed = run_bound(db, *kept, bound);
    if (!changed) return db_fail(std::move(changed.error()));
    return std::optional<std::uint64_t>(*changed);
  };
  return with_sqlite_handle(connection, std::move(call));
}

base::Async<DbResult<void>> finalize_kept(SqliteConnection& connection,
                                          std::shared_ptr<SqliteRunConnection::KeptStatement> kept) {
  std::function<DbResult<void>(sqlite3*)> call = [kept = std::move(kept)](sqlite3*) -> DbResult<void> {
    // The text may stay behind, because `run_bound` looks for a missing statement before it
    // compares texts.
    kept->statement.reset();
    return DbResult<void>();
  };
  return connection.with_handle(std::move(call));
}

}  // namespace

std::string sqlite_declared_type_name(const char* declared) {
  // `columns_of` relies on this exact word to tell a column without a declared type from the
  // others.
  if (declared == nullptr) return "NULL";
  const std::string type = ascii_lower(declared);
  // These names are matched whole and before the affinity rules, under which "datetime" would end
  // as NUMERIC.
  if (type == "boolean" || type == "bool") return "BOOLEAN";
  if (type == "date") return "DATE";
  if (type == "time") return "TIME";
  if (type == "datetime" || type == "timestamp") return "DATETIME";
  // SQLite's own column affinity rules.
  if (type.find("int") != std::string::npos) return "INTEGER";
  // The order of the tests decides when several match: "CHARINT" is already INTEGER above, and
  // even "POINT" is, since it contains "int". "VARCHAR(10)" gets here and becomes TEXT.
  if (type.find("char") != std::string::npos || type.find("clob") != std::string::npos ||
      type.find("text") != std::string::npos) {
    return "TEXT";
  }
  if (type.empty() || type.find("blob") != std::string::npos) return "BLOB";
  if (type.find("real") != std::string::npos || type.find("floa") != std::string::npos ||
      type.find("doub") != std::string::npos) {
    return "REAL";
  }
  // What no rule names, such as "DECIMAL(10,2)".
  return "NUMERIC";
}

SqliteRunConnection::SqliteRunConnection(SqliteConnection connection, bool read_only)
    : connection_(std::move(connection)), read_only_(read_only) {}

base::Async<Result<void>> SqliteRunConnection::begin_read_only() { co_return Result<void>(); }

base::Async<void> SqliteRunConnection::rollback() { co_return; }

// The result is dropped, so the error SQLite gives for a ROLLBACK without an open transaction does
// not reach the caller.
base::Async<void> SqliteRunConnection::rollback_quietly() { (void)co_await connection_.execute("ROLLBACK"); }

// `kept_` is null until `execute_bound` is first called. The connection is closed even when
// finalizing fails, since that result is ignored.
base::Async<void> SqliteRunConnection::close() {
  // Finalized on the blocking pool, before the connection closes.
  if (kept_) (void)co_await finalize_kept(connection_, kept_);
  connection_.close();
  co_return;
}

base::Async<Result<void>> SqliteRunConnection::execute_text(std::string text) {
  auto done = co_await connection_.execute(std::move(text));
  if (!done) co_return fail(map_db_error(std::move(done.error())));
  co_return Result<void>();
}

base::Async<TransactionState> SqliteRunConnection::probe_transaction() {
  // SQLite refuses a BEGIN inside a transaction, so trying one shows the state. A plain BEGIN is
  // deferred and takes no lock on the file, and it is rolled back at once when it succeeds.
  auto begun = co_await connection_.execute("BEGIN");
  if (begun) {
    (void)co_await connection_.execute("ROLLBACK");
    co_return TransactionState::NoTransaction;
  }
  // The wording is what sets this failure apart from others, for which the state is reported as
  // unknown.
  if (begun.error().display.find("within a transaction") != std::string::npos ||
      begun.error().message.find("within a transaction") != std::string::npos) {
    co_return TransactionState::InTransaction;
  }
  co_return TransactionState::Unknown;
}

base::Async<Result<StatementOutcome>> SqliteRunConnection::execute(const ScriptStatement& statement,
                                                                   bool read_only) {
  const StatementClass statement_class = classify_statement(statement.text, SqlDialect::Sqlite);
  std::string label = statement_label(statement.text, SqlDialect::Sqlite);
  const bool stoppable = is_plain_read(statement, SqlDialect::Sqlite, false, false);
  // Judged before anything runs, and only where a write could go through. A reason that comes back
  // ends the call, with the statement's own start line in the error.
  if (judge_writes_ && !read_only && !read_only_) {
    if (auto reason = co_await sqlite_write_concern(connection_, statement.text)) {
      VeskError refused = unnamed_effect_error(label, std::move(*reason));
      refused.line = statement.start_line;
      co_return fail(std::move(refused));
    }
  }
  // Either flag is enough: a connection opened read only stays so whatever the caller passes.
  auto answered = co_await run_text_on(connection_, statement.text, stoppable, read_only || read_only_, allowance());
  if (!answered) co_return fail(value_read_error(std::move(answered.error()), statement.start_line, std::nullopt));
  if (answered->refused) {
    answered->refused->line = statement.start_line;
    co_return fail(read_only_refusal(std::move(*answered->refused)));
  }
  // Stored only after a run that was neither failed nor refused; otherwise the allowance stays as
  // it was before this statement.
  allowance() = answered->allowance;
  CollectedStatement collected = std::move(answered->collected);
  // An empty answer still shows the columns of a read, or of a change that
  // returns rows; preparing the statement told them.
  if (collected.first.rows.empty() && !collected.first.truncated &&
      (statement_class.kind == StatementClassKind::Read || has_returning_clause(statement.text, SqlDialect::Sqlite))) {
    collected.described = std::move(answered->first_columns);
  }
  collected.statement_class = statement_class;
  collected.label = std::move(label);
  co_return assemble_statement_outcome(std::move(collected));
}

base::Async<Result<StatementOutcome>> SqliteRunConnection::execute_bound(BoundStatement bound,
                                                                         const ScriptStatement& literal) {
  // Made on first use and shared with the call on the handle, so it lives at least as long as that
  // call.
  if (!kept_) kept_ = std::make_shared<KeptStatement>();
  auto ran = co_await run_bound_on(connection_, kept_, std::move(bound));
  if (!ran) co_return fail(value_read_error(std::move(ran.error()), literal.start_line, std::nullopt));
  // Nothing has run at this point, so running the literal form does not insert the rows twice.
  if (!*ran) co_return co_await execute(literal, false);
  CollectedStatement collected;
  collected.first_count = **ran;
  // The outcome is labelled INSERT whatever `bound.text` holds, so only inserts belong here.
  collected.statement_class = StatementClass{StatementClassKind::Write, "INSERT"};
  collected.label = "INSERT";
  co_return assemble_statement_outcome(std::move(collected));
}

base::Async<void> SqliteRunCanceller::cancel() { co_return; }

base::Async<Result<OpenedSqliteRun>> open_sqlite_run_connection(SqliteConnectOptions options, InterruptFlag flag,
                                                                bool writable, SessionHolder holder) {
  auto opened = co_await connect_with_deadline_sqlite(options);
  if (!opened) co_return fail(std::move(opened.error()));
  SqliteConnection connection = std::move(*opened);
  if (holder == SessionHolder::Agent) {
    std::function<DbResult<void>(sqlite3*)> limit = [](sqlite3* db) -> DbResult<void> {
      if (db == nullptr) return db_fail(sqlite_error(SQLITE_MISUSE, "the connection is closed"));
      // A string, blob or row above this limit makes SQLite fail the statement, so an oversized
      // value is stopped inside SQLite before it is copied into a cell.
      sqlite3_limit(db, SQLITE_LIMIT_LENGTH, agent_value_bytes);
      return DbResult<void>();
    };
    if (auto limited = co_await connection.with_handle(std::move(limit)); !limited) {
      connection.close();
      co_return fail(map_db_error(std::move(limited.error())));
    }
  }
  if (!writable) {
    // Makes SQLite refuse changes to the database on this connection. If it cannot be set, the
    // connection is closed rather than handed out writable.
    if (auto set = co_await connection.execute("PRAGMA query_only = ON"); !set) {
      connection.close();
      co_return fail(map_db_error(std::move(set.error())));
    }
    // After the pragma above: the guard refuses every pragma that sets.
    if (auto guarded = co_await guard_read_only_on(connection); !guarded) {
      connection.close();
      co_return fail(map_db_error(std::move(guarded.error())));
    }
  }
  if (auto installed = co_await install_interrupt_check(connection, std::move(flag)); !installed) {
    connection.close();
    co_return fail(map_db_error(std::move(installed.error())));
  }
  // The run object keeps `!writable` as its own flag, so `execute` also judges statements on a
  // connection opened read only.
  co_return OpenedSqliteRun{std::make_unique<SqliteRunConnection>(std::move(connection), !writable),
                            std::make_shared<SqliteRunCanceller>()};
}

namespace {

DbResult<RowPiece> failed_rows(sqlite3* db, int rc) {
  (void)take_read_only_denial();
  // The denial is taken out first because `deny` keeps an earlier one: left behind, it could be
  // mistaken for the cause of a later failure on this thread. The caller gets SQLite's own error.
  return db_fail(sqlite_connection_error(db, rc));
}

// A statement's place between two pieces. `done` is set by the end of the rows, or at once for a
// text that holds no statement.
struct SteppedStatement {
  StatementPtr statement;
  bool done = false;
};

// Steps the statement (prepared on the first call) for up to `count` rows.
DbResult<RowPiece> step_piece(sqlite3* db, SteppedStatement& stepped, const std::string& text, std::size_t count) {
  RowPiece rows;
  if (!stepped.statement) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &raw, nullptr);
    stepped.statement.reset(raw);
    if (rc != SQLITE_OK) return failed_rows(db, rc);
    if (raw == nullptr) {
      stepped.done = true;
      return rows;
    }
    // SQLite's own judgement: a statement that writes is not read again.
    if (!sqlite3_stmt_readonly(raw)) {
      // The prepared statement stays in `stepped` here; `stream_rows` finalizes it on its way out.
      return db_fail(sqlite_error(SQLITE_READONLY, "only a statement that reads can be read again"));
    }
  }
  rows.reserve(count);
  int rc = SQLITE_ROW;
  // The size is tested before stepping, since a row stepped to and not read would be lost to the
  // next piece. With a count of 2, five rows come as 2, 2 and 1; four come as 2, 2 and an empty
  // piece that sets `done`.
  while (rows.size() < count && (rc = sqlite3_step(stepped.statement.get())) == SQLITE_ROW) {
    // Cells are read uncut here, and neither the row cap nor the allowance applies.
    rows.push_back(cells_of(stepped.statement.get()));
  }
  if (rc == SQLITE_DONE) stepped.done = true;
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failed_rows(db, rc);
  return rows;
}

// Plain functions: GCC 12 destroys twice a lambda with non-trivial captures
// made inside a coroutine.
base::Async<DbResult<RowPiece>> step_piece_on(SqliteConnection& connection, std::shared_ptr<SteppedStatement> stepped,
                                              std::shared_ptr<const std::string> text, std::size_t count) {
  // The call shares ownership of the statement and its text, so both last until the call itself is
  // gone.
  std::function<DbResult<RowPiece>(sqlite3*)> call = [stepped = std::move(stepped), text = std::move(text),
                                                      count](sqlite3* db) {
    return step_piece(db, *stepped, *text, count);
  };
  return with_sqlite_handle(connection, std::move(call));
}

base::Async<DbResult<void>> finalize_on(SqliteConnection& connection, std::shared_ptr<SteppedStatement> stepped) {
  std::function<DbResult<void>(sqlite3*)> call = [stepped = std::move(stepped)](sqlite3*) -> DbResult<void> {
    stepped->statement.reset();
    return DbResult<void>();
  };
  return connection.with_handle(std::move(call));
}

}  // namespace

base::Async<Result<std::uint64_t>> SqliteRunConnection::stream_rows(const ScriptStatement& statement,
                                                                    RowStream& stream) {
  auto stepped = std::make_shared<SteppedStatement>();
  const auto text = std::make_shared<const std::string>(statement.text);
  // Must be above zero: a piece of no rows never steps the statement, so `done` would never be
  // set.
  const std::size_t count = stream.piece_rows();
  std::optional<VeskError> failure;
  while (!stepped->done && !stream.stopped()) {
    auto piece = co_await step_piece_on(connection_, stepped, text, count);
    if (!piece) {
      // Held instead of returned at once, so that the statement is finalized first. Pieces already
      // given to the stream stay there.
      failure = value_read_error(std::move(piece.error()), statement.start_line, std::nullopt);
      break;
    }
    // The next piece is not read until this one is added and flushed, so a slow receiver holds
    // back the stepping instead of letting rows pile up.
    co_await stream.add_piece(std::move(*piece));
    co_await stream.flush();
    drop_spent_rows();
  }
  // Finalized on the blocking pool, like every other call on the handle.
  (void)co_await finalize_on(connection_, stepped);
  if (failure) co_return fail(std::move(*failure));
  co_return stream.rows();
}

}  // namespace vesk::core
