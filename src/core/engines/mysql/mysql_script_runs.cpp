// The MySQL engine's two operations that hold a connection of their own: a
// script run from opening to closing, and an SQL session.

#include <atomic>
#include <memory>

#include "core/engine/judged_writes.h"
#include "core/engines/mysql/mysql_engine.h"
#include "core/engines/mysql/mysql_run_connection.h"
#include "core/engines/mysql/mysql_session_setup.h"
#include "core/run/fresh_connection_run.h"
#include "core/run/import_script.h"
#include "core/run/sql_session.h"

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

// BEGIN and COMMIT run as texts; each batch between them as its bound
// statement. A plain function: GCC 12 destroys twice a lambda with
// non-trivial captures made inside a coroutine.
StatementWriter import_writer(const ImportScript& script) {
  return [statements = script.statements, bound = script.bound](RunConnection& connection, std::size_t index) {
    auto& mysql = static_cast<MySqlRunConnection&>(connection);
    if (index == 0 || index + 1 >= statements.size()) return mysql.execute(statements[index], false);
    return mysql.execute_bound(bound(index), statements[index]);
  };
}

}  // namespace

base::Async<Result<RunSummary>> MySqlEngine::run_import(const ImportScript& script, base::CancelHandle cancel,
                                                        base::UnboundedSender<RunEvent> events) {
  const bool writable = !read_only_;
  auto opening = open_run_connection(opts_, read_only_, budget_);
  StatementWriter writer = import_writer(script);
  co_return co_await run_script_on_fresh_connection(std::move(opening), script.statements,
                                                    mysql_run_options(writable, 1), std::move(cancel),
                                                    std::move(events), std::move(writer));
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
