#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/async/async.h"
#include "core/cancel/cancel_target.h"
#include "core/cancel/sqlite_canceller.h"
#include "core/driver/sqlite_connection.h"
#include "core/engine/run_connection.h"
#include "core/engine/server_session_budget.h"
#include "core/run/import_script.h"
#include "core/sql/script_statement.h"

namespace vesk::core {

// At most this many rows are kept by one statement, over all its result sets.
inline constexpr std::size_t sqlite_row_cap = 10'000;

// A dedicated SQLite connection for a script run or an SQL session; it never
// goes back to a pool. Its statements stop once its interrupt flag is raised
// (checked every 1000 virtual-machine instructions), for as long as the flag
// stays raised.
class SqliteRunConnection final : public RunConnection {
 public:
  // `read_only`: the connection was opened for reading only (and guarded);
  // every statement on it is then judged by SQLite as a read-only run's is.
  SqliteRunConnection(SqliteConnection connection, bool read_only);

  SessionFlags session_flags() const override { return {false, false}; }
  // A read-only run needs no transaction of its own: the connection itself
  // refuses writes when it was opened for reading.
  base::Async<Result<void>> begin_read_only() override;
  base::Async<void> rollback() override;
  // A read-only run refuses a statement that SQLite says writes, and a text
  // in which SQLite finds more than the one statement that was judged.
  base::Async<Result<StatementOutcome>> execute(const ScriptStatement& statement, bool read_only) override;
  // "BEGIN" succeeds only outside a transaction; it is rolled back at once.
  base::Async<TransactionState> probe_transaction() override;
  base::Async<void> rollback_quietly() override;
  base::Async<void> close() override;
  base::Async<Result<void>> execute_text(std::string text) override;
  // One prepared statement, stepped a piece at a time on the blocking pool
  // and finalized there at the end.
  base::Async<Result<std::uint64_t>> stream_rows(const ScriptStatement& statement, RowStream& stream) override;

  // Runs `bound`, the statement `literal` with its values apart; the
  // statement stays prepared for the next one of the same text. A statement
  // with more values than SQLite binds runs as `literal`, which the caller
  // keeps alive.
  base::Async<Result<StatementOutcome>> execute_bound(BoundStatement bound, const ScriptStatement& literal);

  // From here on each statement that may write is judged first by what it
  // reaches (`judged_write_access`, `sqlite_write_concern`), and fails
  // unrun with `unnamed_effect_error` when that could change what its text
  // does not say.
  void judge_writes() { judge_writes_ = true; }

  struct KeptStatement;

 private:
  SqliteConnection connection_;
  bool read_only_ = false;
  bool judge_writes_ = false;
  // Touched only inside calls on the connection, which never overlap.
  std::shared_ptr<KeptStatement> kept_;
};

// The canceller of an SQLite run connection: nothing to send anywhere, since
// raising the connection's interrupt flag is what stops a statement.
class SqliteRunCanceller final : public CancelTarget {
 public:
  base::Async<void> cancel() override;
};

struct OpenedSqliteRun {
  std::unique_ptr<SqliteRunConnection> connection;
  SharedCancelTarget canceller;
};

// The longest text or blob SQLite builds on an agent's connection: one value
// of an agent's read never makes the app hold more than this while it is
// cut to its head.
inline constexpr int agent_value_bytes = 128 << 20;

// Opens a run connection with the engine's options: "PRAGMA query_only = ON"
// and the read-only guard (`guard_read_only`) unless `writable`, then `flag`
// watched by the connection's progress handler. A half-opened connection is closed before an error returns.
// For an agent's run, SQLite itself refuses to make a text or blob longer
// than `agent_value_bytes` (its length limit), so one value of a read never
// grows past that in the app.
base::Async<Result<OpenedSqliteRun>> open_sqlite_run_connection(SqliteConnectOptions options, InterruptFlag flag,
                                                                bool writable,
                                                                SessionHolder holder = SessionHolder::Owner);

// The name of a result column's type: the class of its declared type
// ("INTEGER", "TEXT", "BOOLEAN", "DATETIME" ...), "NULL" without one.
std::string sqlite_declared_type_name(const char* declared);

}  // namespace vesk::core
