// The PostgreSQL engine's two operations that hold a connection of their
// own: a script run from opening to closing, and an SQL session.

#include <atomic>
#include <memory>

#include "core/engine/judged_writes.h"
#include "core/engines/postgres/pg_engine.h"
#include "core/engines/postgres/pg_session_setup.h"
#include "core/engines/postgres/pg_run_connection.h"
#include "core/run/fresh_connection_run.h"
#include "core/run/import_script.h"
#include "core/run/sql_session.h"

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
// them as the pipeline's answers come back; COMMIT runs as a plain text, its
// answer read apart from the batches'. Without a batch, BEGIN is a plain
// text too. A plain function: GCC 12 destroys twice a lambda with
// non-trivial captures made inside a coroutine.
StatementWriter import_writer(std::span<const ScriptStatement> statements) {
  return [statements](RunConnection& connection, std::size_t index) {
    auto& pg = static_cast<PgRunConnection&>(connection);
    if (statements.size() <= 2 || index + 1 >= statements.size()) return pg.execute(statements[index], false);
    return pg.execute_pipelined(statements, index);
  };
}

}  // namespace

base::Async<Result<RunSummary>> PgEngine::run_import(const ImportScript& script, base::CancelHandle cancel,
                                                     base::UnboundedSender<RunEvent> events) {
  const bool writable = !read_only_;
  auto opening = open_run_connection(opts_, time_zone_, writable, read_only_);
  StatementWriter writer = import_writer(script.statements);
  co_return co_await run_script_on_fresh_connection(std::move(opening), script.statements,
                                                    pg_run_options(writable, 1), std::move(cancel), std::move(events),
                                                    std::move(writer));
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
