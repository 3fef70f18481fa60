// The PostgreSQL engine's apply of a reviewed plan: one transaction on a
// pooled connection held for the apply alone, which locks the table, reads
// it again and runs the plan, all under the pool's lock time-out and the
// server's own statement limit.

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include <libpq-fe.h>

#include "base/async/cancel_handle.h"
#include "core/cancel/run_cancelable.h"
#include "core/dialect/quoting.h"
#include "core/engines/postgres/pg_canceller.h"
#include "core/engines/postgres/pg_catalog.h"
#include "core/engines/postgres/pg_engine.h"
#include "core/engines/postgres/pg_queries.h"
#include "core/engines/postgres/pg_reading.h"
#include "core/engines/postgres/pg_row_reader.h"
#include "core/engines/postgres/pg_session_setup.h"
#include "core/engines/postgres/pg_table_structure.h"
#include "core/error/db_error_mapping.h"
#include "core/schema/locked_schema_apply.h"
#include "core/schema/schema_operations.h"
#include "core/schema/stoppable_apply_session.h"
#include "core/timeout/timed_query.h"

namespace vesk::core {

namespace {

// The answers of the lock's steps, none of which gives a row, then those of
// the structure's readings. `steps_failed` tells a failed step from a failed
// reading.
base::Async<DbResult<std::vector<PgTable>>> read_steps_then_structure(PgConnection& connection, std::size_t steps,
                                                                      bool& steps_failed) {
  for (std::size_t i = 0; i < steps; ++i) {
    if (auto step = co_await pg_read_statement_table(connection, 0); !step) {
      steps_failed = true;
      co_return db_fail(std::move(step.error()));
    }
  }
  co_return co_await pg_read_statement_tables(connection, pg_table_structure_readings);
}

// The apply's session on a pooled connection it holds from the first step to
// the last. What the apply sets lasts for its transaction only (SET LOCAL),
// so a connection whose transaction ended goes back to the pool as it came;
// any other is closed.
class PgPooledApplySession final : public SchemaApplySession {
 public:
  PgPooledApplySession(PgConnection& connection, PgOptions options, std::optional<base::CancelHandle> cancel)
      : connection_(connection), options_(std::move(options)), cancel_(std::move(cancel)) {}

  base::Async<Result<void>> execute(std::string sql) override {
    // Without the session's process id nothing can stop the statement on
    // the server; it then runs to its own end. (Made before the co_await:
    // GCC 12 destroys a temporary within one twice.)
    std::optional<base::CancelHandle> handle;
    if (canceller_) handle = cancel_;
    auto done = co_await run_stoppable(std::move(handle), canceller_, abandoned_, connection_.execute(std::move(sql)));
    if (!done) co_return fail(std::move(done.error()));
    co_return Result<void>{};
  }

  base::Async<Result<void>> execute_to_end(std::string sql) override {
    auto done = co_await connection_.execute(std::move(sql));
    if (!done) co_return fail(map_db_error(std::move(done.error())));
    co_return Result<void>{};
  }

  base::Async<Result<TableStructure>> load_structure(TableRef table) override {
    co_return co_await load_pg_table_structure_on(connection_, std::move(table));
  }

  // The process id, the steps and the structure's readings in one
  // pipeline. The server runs them in turn, so the readings see the table
  // under the lock the step before them took; the process id comes back
  // first, before a lock that waits, so that a cancel can stop the wait.
  base::Async<LockedReading> run_steps_then_load(std::vector<std::string> steps, TableRef table) override {
    LockedReading read;
    if (cancel_ && cancel_->is_cancelled()) {
      read.steps = fail(stopped_error());
      co_return read;
    }
    std::vector<PgPipelinedStatement> statements;
    statements.push_back({std::string(backend_pid_sql), {}});
    const std::size_t step_count = steps.size();
    for (std::string& step : steps) statements.push_back({std::move(step), {}});
    for (PgPipelinedStatement& reading : pg_table_structure_statements(table)) statements.push_back(std::move(reading));
    if (auto sent = co_await connection_.send_pipeline(std::move(statements)); !sent) {
      read.steps = fail(map_db_error(std::move(sent.error())));
      co_return read;
    }
    auto pid = co_await pg_read_backend_pid(connection_);
    if (!pid) {
      // A failed first statement skipped the others; its error ended the
      // answer.
      read.steps = fail(map_db_error(std::move(pid.error())));
      co_return read;
    }
    canceller_ = std::make_shared<PgCanceller>(options_, *pid);
    bool steps_failed = false;
    auto answers = co_await run_stoppable(cancel_, canceller_, abandoned_,
                                          read_steps_then_structure(connection_, step_count, steps_failed));
    // A cancel that gave up leaves it unknown which statement was running:
    // counted as a step's failure, which ends the apply with nothing run.
    if (!answers && (steps_failed || abandoned_.load())) {
      read.steps = fail(std::move(answers.error()));
      co_return read;
    }
    if (!answers) {
      read.structure.emplace(fail(std::move(answers.error())));
      co_return read;
    }
    read.structure.emplace(pg_table_structure_from(table, *answers));
    co_return read;
  }

  bool abandoned() const override { return abandoned_.load(); }
  bool runs_statement_lists() const override { return true; }

  // Nothing of the apply outlives it on the connection: every answer read,
  // no transaction left open.
  bool fit_for_the_pool() const {
    return !abandoned() && connection_.settled() && PQtransactionStatus(connection_.native()) == PQTRANS_IDLE;
  }

 private:
  PgConnection& connection_;
  PgOptions options_;
  std::optional<base::CancelHandle> cancel_;
  std::shared_ptr<PgCanceller> canceller_;
  std::atomic<bool> abandoned_{false};
};

TableLockSteps pg_lock_steps(const TableRef& table) {
  TableLockSteps steps;
  steps.atomic = true;
  // For this transaction only: the lock and every statement after it wait
  // at most the pool's limit for another session, and the plan's
  // statements (a table rewritten) run as long as the server allows any
  // statement, not the pool's readings' limit.
  steps.limits.push_back("SET LOCAL lock_timeout = " + std::string(pg_pool_lock_timeout_ms));
  steps.limits.emplace_back("SET LOCAL statement_timeout TO DEFAULT");
  steps.lock = "LOCK TABLE " + quote_qualified(SqlDialect::Postgres, table) + " IN ACCESS EXCLUSIVE MODE";
  steps.release = "COMMIT";
  steps.undo = "ROLLBACK";
  return steps;
}

// After a plan made its table: the connection's tables and the new table,
// in one round trip on the apply's own connection, which the navigator
// and an import into the table would each read next. The transaction has
// ended, so they see what was committed. A reading that fails is left out,
// and its readers read it again.
base::Async<void> read_after_create(const PgEngine& engine, PgConnection& connection, const TableRef& table,
                                    ApplyOutcome& outcome) {
  connection.limit_waits(pg_read_limit());
  std::vector<PgPipelinedStatement> statements{{std::string(pg_list_tables_sql), {}}};
  for (PgPipelinedStatement& reading : pg_table_structure_statements(table)) statements.push_back(std::move(reading));
  auto read = co_await pg_fetch_tables_limited(engine, connection, std::move(statements));
  if (!read || read->size() != 1 + pg_table_structure_readings) co_return;
  if (auto listing = pg_table_entries_of(read->front())) outcome.listing = std::move(*listing);
  read->erase(read->begin());
  if (auto structure = pg_table_structure_from(table, *read)) outcome.created_structure = std::move(*structure);
}

}  // namespace

base::Async<Result<ApplyOutcome>> PgEngine::apply_schema_plan(const SchemaChangePlan& plan) {
  if (auto may = check_plan_may_run(*this, plan); !may) co_return fail(std::move(may.error()));
  // The caller's cancel (a forced close of the connection) stops the taking
  // of the connection and every statement before the COMMIT.
  std::optional<base::CancelHandle> cancel = co_await base::current_cancel_handle();
  if (cancel && cancel->is_cancelled()) co_return fail(stopped_error());
  auto taken = co_await open_unless_cancelled(cancel, timed_query_pg(pool_));
  if (!taken) co_return fail(std::move(taken.error()));
  PgPooledApplySession session(**taken, opts_, std::move(cancel));
  const TableLockSteps steps = pg_lock_steps(plan.table);
  auto outcome = co_await apply_plan_under_table_lock(session, plan, steps);
  if (outcome && !outcome->failure && !plan.reviewed_structure && session.fit_for_the_pool()) {
    co_await read_after_create(*this, **taken, plan.table, *outcome);
  }
  if (!session.fit_for_the_pool() || !(*taken)->reusable()) taken->close_on_release();
  co_return outcome;
}

}  // namespace vesk::core
