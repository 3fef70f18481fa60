// The SQLite engine's two operations that hold a connection of their own: a
// script run from opening to closing, and an SQL session.

#include <atomic>
#include <memory>

#include "core/engine/judged_writes.h"
#include "core/engines/sqlite/sqlite_engine.h"
#include "core/engines/sqlite/sqlite_run_connection.h"
#include "core/run/fresh_connection_run.h"
#include "core/run/import_script.h"
#include "core/run/sql_session.h"

namespace vesk::core {

namespace {

// A script run's statements stop through the connection's interrupt flag,
// raised once the run is cancelled or nobody listens to it any more. A row
// cap also asks the canceller, but a capped SQLite read has already stopped
// by then, and raising the flag would stop every later statement of the run.
class ScriptRunInterrupt final : public CancelTarget {
 public:
  ScriptRunInterrupt(InterruptFlag flag, base::CancelHandle cancel, base::UnboundedSender<RunEvent> events)
      : flag_(std::move(flag)), cancel_(std::move(cancel)), events_(std::move(events)) {}

  base::Async<void> cancel() override {
    if (cancel_.is_cancelled() || events_.is_closed()) flag_->store(true, std::memory_order_release);
    co_return;
  }

 private:
  InterruptFlag flag_;
  base::CancelHandle cancel_;
  base::UnboundedSender<RunEvent> events_;
};

RunOptions sqlite_run_options(bool writable, std::uint8_t transaction_commands) {
  return RunOptions{writable, transaction_commands != 0, true, true, SqlDialect::Sqlite};
}

base::Async<Result<OpenedRunConnection>> open_run(SqliteConnectOptions options, InterruptFlag flag, bool writable,
                                                  SharedCancelTarget canceller,
                                                  SessionHolder holder = SessionHolder::Owner, bool judged = false) {
  auto opened = co_await open_sqlite_run_connection(std::move(options), std::move(flag), writable, holder);
  if (!opened) co_return fail(std::move(opened.error()));
  if (judged) opened->connection->judge_writes();
  co_return OpenedRunConnection{std::move(opened->connection),
                                canceller ? std::move(canceller) : std::move(opened->canceller)};
}

// BEGIN and COMMIT run as texts; each batch between them as its bound
// statement. A plain function: GCC 12 destroys twice a lambda with
// non-trivial captures made inside a coroutine.
StatementWriter import_writer(const ImportScript& script) {
  return [statements = script.statements, bound = script.bound](RunConnection& connection, std::size_t index) {
    auto& sqlite = static_cast<SqliteRunConnection&>(connection);
    if (index == 0 || index + 1 >= statements.size()) return sqlite.execute(statements[index], false);
    return sqlite.execute_bound(bound(index), statements[index]);
  };
}

}  // namespace

base::Async<Result<RunSummary>> SqliteEngine::run_import(const ImportScript& script, base::CancelHandle cancel,
                                                         base::UnboundedSender<RunEvent> events) {
  const bool writable = !read_only_;
  InterruptFlag flag = new_interrupt_flag();
  auto canceller = std::make_shared<ScriptRunInterrupt>(flag, cancel, events);
  auto opening = open_run(opts_, std::move(flag), writable, std::move(canceller));
  StatementWriter writer = import_writer(script);
  co_return co_await run_script_on_fresh_connection(std::move(opening), script.statements,
                                                    sqlite_run_options(writable, 1), std::move(cancel),
                                                    std::move(events), std::move(writer));
}

base::Async<Result<RunSummary>> SqliteEngine::run_script(std::span<const ScriptStatement> statements,
                                                         std::uint8_t transaction_commands, std::uint8_t access,
                                                         base::CancelHandle cancel,
                                                         base::UnboundedSender<RunEvent> events,
                                                         ScriptRunFor run_for) {
  const bool writable = access != 0 && !read_only_;
  InterruptFlag flag = new_interrupt_flag();
  auto canceller = std::make_shared<ScriptRunInterrupt>(flag, cancel, events);
  auto opening =
      open_run(opts_, std::move(flag), writable, std::move(canceller), run_for.holder, access == judged_write_access);
  co_return co_await run_script_on_fresh_connection(std::move(opening), statements,
                                                    sqlite_run_options(writable, transaction_commands),
                                                    std::move(cancel), std::move(events), {}, run_for.keeping);
}

// A database file has no server sessions to share out, so nobody waits.
base::Async<Result<std::shared_ptr<SqlSession>>> SqliteEngine::open_sql_session(std::uint8_t transaction_commands,
                                                                                std::uint8_t access,
                                                                                SessionHolder holder) {
  const bool writable = access != 0 && !read_only_;
  // The session raises this flag to stop a statement and lowers it again.
  InterruptFlag flag = new_interrupt_flag();
  auto opened = co_await open_run(opts_, flag, writable, nullptr, holder, access == judged_write_access);
  if (!opened) co_return fail(std::move(opened.error()));
  co_return std::make_shared<SqlSession>(std::move(flag), sqlite_run_options(writable, transaction_commands),
                                         std::move(*opened));
}

}  // namespace vesk::core
