// The MySQL engine's apply of a reviewed plan: on a pooled connection held
// for the apply alone, the table is locked for writing, read again and
// changed statement by statement, each DDL statement committing as it ends,
// while the lock keeps every other session out of the table.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/async/cancel_handle.h"
#include "core/cancel/run_cancelable.h"
#include "core/dialect/quoting.h"
#include "core/engines/mysql/mysql_engine.h"
#include "core/engines/mysql/mysql_session_setup.h"
#include "core/engines/mysql/mysql_table_structure.h"
#include "core/schema/locked_schema_apply.h"
#include "core/schema/schema_operations.h"
#include "core/schema/stoppable_apply_session.h"

namespace vesk::core {

namespace {

class MySqlApplySession final : public StoppableApplySession<MySqlConnection> {
 public:
  // `before_reading` (a setting) goes with the reading of the table under
  // its lock.
  MySqlApplySession(CancelableConnection<MySqlConnection>& taken, bool mariadb, std::string before_reading)
      : StoppableApplySession(*taken.connection, taken.cancel_target, taken.cancel_handle),
        mariadb_(mariadb),
        before_reading_(std::move(before_reading)) {}

  base::Async<Result<TableStructure>> load_structure(TableRef table) override {
    co_return co_await load_mysql_table_structure_on(connection(), std::move(table), mariadb_,
                                                     std::exchange(before_reading_, {}));
  }

  base::Async<Result<void>> execute_to_end(std::string sql) override {
    auto done = co_await StoppableApplySession::execute_to_end(std::move(sql));
    ended_ = done.has_value();
    co_return done;
  }

  // The table's lock was released (or never taken) and the connection is in
  // step: nothing of the apply but its session's settings outlives it.
  bool released() { return !abandoned() && ended_ && connection().reusable(); }

 private:
  bool mariadb_ = false;
  std::string before_reading_;
  bool ended_ = true;
};

// The pooled connections' 10 s, for the table's metadata lock (which LOCK
// TABLES and every DDL statement wait for) as for row locks; the server's
// own default for the first is a day or more. A connection whose start made
// the pool's limits has them (nothing on a pooled connection changes them),
// so they are not sent again. MariaDB's limit on every statement's time is
// lifted for a change of a table (a table rebuilt runs as long as it takes)
// and put back after it; a new table is made empty, well within it. MySQL's
// binds reads only. The lift is needed by the first plan statement only,
// so with the limits in place it goes with the reading under the lock
// (`lift`), in its round trip.
TableLockSteps mysql_lock_steps(const TableRef& table, bool lift_statement_limit, bool limits_in_place,
                                std::string& lift) {
  TableLockSteps steps;
  steps.atomic = false;
  if (!limits_in_place) {
    std::string limits(mysql_lock_wait_statement);
    if (lift_statement_limit) limits += ", max_statement_time = 0";
    steps.limits.push_back(std::move(limits));
  } else if (lift_statement_limit) {
    lift = "SET SESSION max_statement_time = 0";
  }
  steps.lock = "LOCK TABLES " + quote_qualified(SqlDialect::MySql, table) + " WRITE";
  steps.release = "UNLOCK TABLES";
  steps.undo = "UNLOCK TABLES";
  return steps;
}

}  // namespace

base::Async<Result<ApplyOutcome>> MySqlEngine::apply_schema_plan(const SchemaChangePlan& plan) {
  if (auto may = check_plan_may_run(*this, plan); !may) co_return fail(std::move(may.error()));
  auto version = co_await server_version();
  if (!version) co_return fail(std::move(version.error()));
  const bool mariadb = is_mariadb_version(*version);
  // The caller's cancel (a forced close of the connection) stops the taking
  // of the connection and the statement running when it comes.
  std::optional<base::CancelHandle> cancel = co_await base::current_cancel_handle();
  if (cancel && cancel->is_cancelled()) co_return fail(stopped_error());
  auto taken = co_await open_unless_cancelled(cancel, cancel_aware_acquire_mysql(*this));
  if (!taken) co_return fail(std::move(taken.error()));
  const bool lifted = mariadb && plan.reviewed_structure.has_value();
  std::string lift;
  const TableLockSteps steps =
      mysql_lock_steps(plan.table, lifted, taken->connection->start_settings_applied(), lift);
  MySqlApplySession session(*taken, mariadb, std::move(lift));
  auto outcome = co_await apply_plan_under_table_lock(session, plan, steps);
  // A connection that may still hold the lock, or whose statement limit
  // cannot be put back, never goes back to the pool.
  bool fit = session.released();
  if (fit && lifted) {
    fit = (co_await taken->connection->execute(std::string(mariadb_statement_limit_statement))).has_value();
  }
  if (!fit) taken->connection.close_on_release();
  co_return outcome;
}

}  // namespace vesk::core
