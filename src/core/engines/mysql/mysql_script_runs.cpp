// The MySQL engine's operations that hold a connection for a run: a script
// run from opening to closing, an import (on MariaDB on a pooled connection
// lent for it), and an SQL session.

#include <atomic>
#include <memory>

#include "core/engine/judged_writes.h"
#include "core/engines/mysql/mysql_engine.h"
#include "core/engines/mysql/mysql_run_connection.h"
#include "core/engines/mysql/mysql_session_setup.h"
#include "core/run/fresh_connection_run.h"
#include "core/run/import_script.h"
#include "base/async/timeout.h"
#include "core/engines/mysql/mysql_queries.h"
#include "core/error/db_error_mapping.h"
#include "core/run/cleanup_limits.h"
#include "core/run/sql_session.h"
#include "core/timeout/timed_query.h"

namespace vesk::core {

namespace {

base::Async<Result<OpenedRunConnection>> open_run_connection(MySqlConnectOptions options, bool engine_read_only,
                                                             SharedSessionBudget budget,
                                                             SessionHolder holder = SessionHolder::Owner,
                                                             bool judged = false) {
  auto opened = co_await open_mysql_run_connection(std::move(options), engine_read_only, std::move(budget), holder);
  if (!opened) co_return fail(std::move(opened.error()));
  if (judged) opened->connection->judge_writes();
  co_return OpenedRunConnection{std::move(opened->connection), std::move(opened->canceller)};
}

RunOptions mysql_run_options(bool writable, std::uint8_t transaction_commands) {
  return RunOptions{writable, transaction_commands != 0, true, true, SqlDialect::MySql};
}

// The server's own limits for one statement, ahead of each statement of an
// import on a pooled MariaDB session: the import waits for locks and runs
// as long as it would on a connection of its own, and the session keeps the
// pool's limits, with nothing to put back.
constexpr std::string_view run_limits_settings =
    "SET STATEMENT lock_wait_timeout = DEFAULT, innodb_lock_wait_timeout = DEFAULT, max_statement_time = DEFAULT "
    "FOR ";

// The pooled connection an import's run holds, when it holds one.
struct LentSession {
  PooledConnection<MySqlConnection> pooled;
  bool lent = false;
};
using SharedLentSession = std::shared_ptr<LentSession>;

// BEGIN and COMMIT run as texts; each batch between them as its bound
// statement. On a lent session, BEGIN also reads the SQL mode and every
// statement after it goes behind the run's limits. A plain function: GCC 12
// destroys twice a lambda with non-trivial captures made inside a coroutine.
StatementWriter import_writer(const ImportScript& script, SharedLentSession lent) {
  return [statements = script.statements, bound = script.bound, lent = std::move(lent)](RunConnection& connection,
                                                                                        std::size_t index) {
    auto& mysql = static_cast<MySqlRunConnection&>(connection);
    if (index == 0 && lent->lent) return mysql.begin_reading_sql_mode(statements[index]);
    if (index == 0) return mysql.execute(statements[index], false);
    if (index + 1 >= statements.size()) return mysql.execute_under_settings(statements[index]);
    return mysql.execute_bound(bound(index), statements[index]);
  };
}

// A MariaDB server takes per-statement settings: the import runs on a
// pooled connection lent for the run, held in `lent`, whose place in the
// pool is freed meanwhile (an import may run for long). Elsewhere, and for
// a read-only engine, on a connection of its own.
base::Async<Result<OpenedRunConnection>> open_import_connection(const MySqlEngine& engine, bool engine_read_only,
                                                                bool mariadb, SharedLentSession lent) {
  if (!mariadb || engine_read_only) {
    co_return co_await open_run_connection(engine.opts(), engine_read_only, engine.session_budget());
  }
  auto taken = co_await timed_query_mysql(engine.pool());
  if (!taken) co_return fail(std::move(taken.error()));
  taken->leave_place();
  auto id = co_await mysql_connection_id(**taken);
  if (!id) co_return fail(map_db_error(std::move(id.error())));
  auto canceller = std::make_shared<MySqlCanceller>(engine.opts(), *id, engine.session_budget());
  MySqlConnection connection = std::move(**taken);
  lent->pooled = std::move(*taken);
  lent->lent = true;
  // The lexing flags come with the SQL mode that BEGIN reads.
  auto run = std::make_unique<MySqlRunConnection>(std::move(connection), true, false, true, false);
  run->send_statements_under(std::string(run_limits_settings));
  co_return OpenedRunConnection{std::move(run), std::move(canceller)};
}

// A lent connection goes back to the pool only in a state the next holder
// can trust: fit for use, outside any transaction, and no KILL on its way to
// it. A COMMIT that did not answer leaves its outcome in doubt, and the
// session with it: closed. A connection of the run's own is closed.
base::Async<void> end_import_connection(SharedLentSession lent, std::size_t commit_index, RunConnection& connection,
                                        const RunSummary& summary, bool stop_asked) {
  if (!lent->lent) {
    co_await base::with_timeout(connection_close_limit, connection.close());
    co_return;
  }
  auto& run = static_cast<MySqlRunConnection&>(connection);
  bool clean = !summary.connection_lost && !stop_asked && summary.stopped_at != commit_index &&
               run.connection().reusable();
  if (clean) clean = co_await run.probe_transaction() == TransactionState::NoTransaction;
  *lent->pooled = std::move(run.connection());
  if (!clean) lent->pooled.close_on_release();
  lent->pooled = PooledConnection<MySqlConnection>();
}

LentConnectionEnd import_connection_end(SharedLentSession lent, std::size_t commit_index) {
  return [lent = std::move(lent), commit_index](RunConnection& connection, const RunSummary& summary,
                                                bool stop_asked) {
    return end_import_connection(lent, commit_index, connection, summary, stop_asked);
  };
}

}  // namespace

base::Async<Result<RunSummary>> MySqlEngine::run_import(const ImportScript& script, base::CancelHandle cancel,
                                                        base::UnboundedSender<RunEvent> events) {
  const bool writable = !read_only_;
  // Known from the structure the import was checked against.
  auto version = co_await server_version();
  const bool mariadb = version && is_mariadb_version(*version);
  auto lent = std::make_shared<LentSession>();
  auto opening = open_import_connection(*this, read_only_, mariadb, lent);
  StatementWriter writer = import_writer(script, lent);
  LentConnectionEnd end = import_connection_end(lent, script.statements.size() - 1);
  co_return co_await run_script_on_lent_connection(std::move(opening), script.statements,
                                                   mysql_run_options(writable, 1), std::move(cancel),
                                                   std::move(events), std::move(writer), std::move(end));
}

base::Async<Result<RunSummary>> MySqlEngine::run_script(std::span<const ScriptStatement> statements,
                                                        std::uint8_t transaction_commands, std::uint8_t access,
                                                        base::CancelHandle cancel,
                                                        base::UnboundedSender<RunEvent> events,
                                                        ScriptRunFor run_for) {
  const bool writable = access != 0 && !read_only_;
  auto opening = open_run_connection(opts_, read_only_, budget_, run_for.holder, access == judged_write_access);
  co_return co_await run_script_on_fresh_connection(std::move(opening), statements,
                                                    mysql_run_options(writable, transaction_commands),
                                                    std::move(cancel), std::move(events), {}, run_for.keeping);
}

base::Async<Result<std::shared_ptr<SqlSession>>> MySqlEngine::open_sql_session(std::uint8_t transaction_commands,
                                                                               std::uint8_t access,
                                                                               SessionHolder holder) {
  const bool writable = access != 0 && !read_only_;
  auto interrupt = std::make_shared<std::atomic<bool>>(false);
  auto opened = co_await open_run_connection(opts_, read_only_, budget_, holder, access == judged_write_access);
  if (!opened) co_return fail(std::move(opened.error()));
  co_return std::make_shared<SqlSession>(std::move(interrupt), mysql_run_options(writable, transaction_commands),
                                         std::move(*opened));
}

}  // namespace vesk::core
