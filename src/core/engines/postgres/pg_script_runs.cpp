// The PostgreSQL engine's operations that hold a connection for a run: a
// script run from opening to closing, an import on a pooled connection lent
// for it, and an SQL session.

#include <atomic>
#include <memory>

#include "core/engine/judged_writes.h"
#include "core/engines/postgres/pg_engine.h"
#include "core/engines/postgres/pg_session_setup.h"
#include "core/engines/postgres/pg_run_connection.h"
#include "core/run/fresh_connection_run.h"
#include "core/run/import_script.h"
#include "core/run/sql_session.h"
#include "core/timeout/timed_query.h"

namespace vesk::core {

namespace {

// The connection runs read only unless the run may write and the engine is
// writable; the session setup decides that from the two flags.
base::Async<Result<OpenedRunConnection>> open_run_connection(PgOptions options, std::optional<std::string> time_zone,
                                                             bool writable, bool engine_read_only,
                                                             SessionHolder holder = SessionHolder::Owner,
                                                             bool judged = false) {
  auto opened =
      co_await open_pg_run_connection(std::move(options), std::move(time_zone), writable, engine_read_only, holder);
  if (!opened) co_return fail(std::move(opened.error()));
  if (judged) opened->connection->judge_writes();
  co_return OpenedRunConnection{std::move(opened->connection), std::move(opened->canceller)};
}

RunOptions pg_run_options(bool writable, std::uint8_t transaction_commands) {
  return RunOptions{writable, transaction_commands != 0, true, true, SqlDialect::Postgres};
}

// BEGIN goes out in one pipeline with the first batches, each batch after
// them as the pipeline's answers come back, and COMMIT behind the last
// batch: a failed batch makes the server skip it. Once COMMIT is on its way
// the run loop lets the answers decide (see `RunConnection::sent_ahead`).
// Without a batch, BEGIN and COMMIT are plain texts. A plain function:
// GCC 12 destroys twice a lambda with non-trivial captures made inside a
// coroutine.
StatementWriter import_writer(std::span<const ScriptStatement> statements) {
  return [statements](RunConnection& connection, std::size_t index) {
    auto& pg = static_cast<PgRunConnection&>(connection);
    if (statements.size() <= 2) return pg.execute(statements[index], false);
    return pg.execute_pipelined(statements, index);
  };
}

using LentPg = std::shared_ptr<PooledConnection<PgConnection>>;

// The limits a run connection has (the server's own) for the import's
// transaction only: the session keeps the pool's.
std::vector<std::string> server_limit_statements() {
  return {"SET LOCAL lock_timeout TO DEFAULT", "SET LOCAL statement_timeout TO DEFAULT"};
}

// A pooled connection lent to the import's run, held in `lent`. An import
// may run for long: the connection's place in the pool is freed, so the
// pool may open another for other work meanwhile. Waits for the server as
// long as the run does.
base::Async<Result<OpenedRunConnection>> lend_pooled_connection(std::shared_ptr<Pool<PgConnection>> pool,
                                                                PgOptions options, std::optional<std::string> time_zone,
                                                                LentPg lent) {
  auto taken = co_await timed_query_pg(std::move(pool));
  if (!taken) co_return fail(std::move(taken.error()));
  (*taken)->lift_wait_limit();
  taken->leave_place();
  auto canceller = std::make_shared<PgCanceller>(std::move(options), (*taken)->backend_pid());
  PgConnection connection = std::move(**taken);
  *lent = std::move(*taken);
  auto run = std::make_unique<PgRunConnection>(std::move(connection), false, false, std::move(time_zone));
  run->send_behind_first(server_limit_statements());
  co_return OpenedRunConnection{std::move(run), std::move(canceller)};
}

// The connection goes back to the pool only in a state the next holder can
// trust: answered to the end, outside any transaction, and no cancel on its
// way to the server. A COMMIT that did not answer leaves its outcome in
// doubt, and the connection with it: closed.
base::Async<void> return_lent_connection(LentPg lent, std::size_t commit_index, RunConnection& connection,
                                         const RunSummary& summary, bool stop_asked) {
  auto& run = static_cast<PgRunConnection&>(connection);
  bool clean = !summary.connection_lost && !stop_asked && summary.stopped_at != commit_index &&
               run.connection().settled();
  if (clean) clean = co_await run.probe_transaction() == TransactionState::NoTransaction;
  **lent = std::move(run.connection());
  if (!clean) lent->close_on_release();
  *lent = PooledConnection<PgConnection>();
}

LentConnectionEnd lent_connection_end(LentPg lent, std::size_t commit_index) {
  return [lent = std::move(lent), commit_index](RunConnection& connection, const RunSummary& summary,
                                                bool stop_asked) {
    return return_lent_connection(lent, commit_index, connection, summary, stop_asked);
  };
}

}  // namespace

base::Async<Result<RunSummary>> PgEngine::run_import(const ImportScript& script, base::CancelHandle cancel,
                                                     base::UnboundedSender<RunEvent> events) {
  const bool writable = !read_only_;
  auto lent = std::make_shared<PooledConnection<PgConnection>>();
  auto opening = lend_pooled_connection(pool_, opts_, time_zone_, lent);
  StatementWriter writer = import_writer(script.statements);
  LentConnectionEnd end = lent_connection_end(lent, script.statements.size() - 1);
  co_return co_await run_script_on_lent_connection(std::move(opening), script.statements,
                                                   pg_run_options(writable, 1), std::move(cancel), std::move(events),
                                                   std::move(writer), std::move(end));
}

base::Async<Result<RunSummary>> PgEngine::run_script(std::span<const ScriptStatement> statements,
                                                     std::uint8_t transaction_commands, std::uint8_t access,
                                                     base::CancelHandle cancel, base::UnboundedSender<RunEvent> events,
                                                     ScriptRunFor run_for) {
  const bool writable = access != 0 && !read_only_;
  auto opening =
      open_run_connection(opts_, time_zone_, writable, read_only_, run_for.holder, access == judged_write_access);
  co_return co_await run_script_on_fresh_connection(std::move(opening), statements,
                                                    pg_run_options(writable, transaction_commands), std::move(cancel),
                                                    std::move(events), {}, run_for.keeping);
}

base::Async<Result<std::shared_ptr<SqlSession>>> PgEngine::open_sql_session(std::uint8_t transaction_commands,
                                                                            std::uint8_t access, SessionHolder holder) {
  const bool writable = access != 0 && !read_only_;
  auto interrupt = std::make_shared<std::atomic<bool>>(false);
  auto opened =
      co_await open_run_connection(opts_, time_zone_, writable, read_only_, holder, access == judged_write_access);
  if (!opened) co_return fail(std::move(opened.error()));
  co_return std::make_shared<SqlSession>(std::move(interrupt), pg_run_options(writable, transaction_commands),
                                         std::move(*opened));
}

}  // namespace vesk::core
