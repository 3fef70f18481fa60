// The PostgreSQL engine's apply of a reviewed plan: one transaction on a
// connection of its own that locks the table, reads it again and runs the
// plan, all under one lock time-out.

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "base/async/cancel_handle.h"
#include "base/async/timeout.h"
#include "core/cancel/run_cancelable.h"
#include "core/dialect/quoting.h"
#include "core/engines/postgres/pg_engine.h"
#include "core/engines/postgres/pg_session_setup.h"
#include "core/engines/postgres/pg_table_structure.h"
#include "core/run/cleanup_limits.h"
#include "core/schema/locked_schema_apply.h"
#include "core/schema/schema_operations.h"
#include "core/schema/stoppable_apply_session.h"

namespace vesk::core {

namespace {

class PgApplySession final : public StoppableApplySession<PgConnection> {
 public:
  PgApplySession(PgRunConnectionOpened& opened, std::optional<base::CancelHandle> cancel)
      : StoppableApplySession(opened.connection->connection(), opened.canceller, std::move(cancel)) {}

  base::Async<Result<TableStructure>> load_structure(TableRef table) override {
    co_return co_await load_pg_table_structure_on(connection(), std::move(table));
  }
};

TableLockSteps pg_lock_steps(const TableRef& table) {
  TableLockSteps steps;
  steps.atomic = true;
  // The pooled connections' limit, for this transaction only: the lock and
  // every statement after it wait at most that long for another session.
  steps.limits.push_back("SET LOCAL lock_timeout = " + std::string(pg_pool_lock_timeout_ms));
  steps.lock = "LOCK TABLE " + quote_qualified(SqlDialect::Postgres, table) + " IN ACCESS EXCLUSIVE MODE";
  steps.release = "COMMIT";
  steps.undo = "ROLLBACK";
  return steps;
}

}  // namespace

base::Async<Result<ApplyOutcome>> PgEngine::apply_schema_plan(const SchemaChangePlan& plan) {
  if (auto may = check_plan_may_run(*this, plan); !may) co_return fail(std::move(may.error()));
  // The caller's cancel (a forced close of the connection) stops the open
  // and every statement before the COMMIT.
  std::optional<base::CancelHandle> cancel = co_await base::current_cancel_handle();
  Result<PgRunConnectionOpened> opened =
      co_await open_unless_cancelled(cancel, open_pg_run_connection(opts_, time_zone_, true, read_only_));
  if (!opened) co_return fail(std::move(opened.error()));
  PgApplySession session(*opened, std::move(cancel));
  const TableLockSteps steps = pg_lock_steps(plan.table);
  auto outcome = co_await apply_plan_under_table_lock(session, plan, steps);
  co_await base::with_timeout(connection_close_limit, opened->connection->close());
  co_return outcome;
}

}  // namespace vesk::core
