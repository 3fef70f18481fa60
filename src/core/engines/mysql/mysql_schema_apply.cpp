// The MySQL engine's apply of a reviewed plan: on a pooled connection held
// for the apply alone, the table is locked for writing, read again and
// changed statement by statement, each DDL statement committing as it ends,
// while the lock keeps every other session out of the table.

#include <atomic>
#include <memory>
#include <optional>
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
  MySqlApplySession(CancelableConnection<MySqlConnection>& taken, bool mariadb)
      : StoppableApplySession(*taken.connection, taken.cancel_target, taken.cancel_handle), mariadb_(mariadb) {}

  base::Async<Result<TableStructure>> load_structure(TableRef table) override {
    co_return co_await load_mysql_table_structure_on(connection(), std::move(table), mariadb_);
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
  bool ended_ = true;
};

TableLockSteps mysql_lock_steps(const TableRef& table, bool lift_statement_limit) {
  TableLockSteps steps;
  steps.atomic = false;
  // The pooled connections' 10 s, for the table's metadata lock (which
  // LOCK TABLES and every DDL statement wait for) as for row locks; the
  // server's own default for the first is a day or more. MariaDB's limit
  // on every statement's time is lifted for a change of a table (a table
  // rebuilt runs as long as it takes) and put back after it; a new table
  // is made empty, well within it. MySQL's binds reads only.
  std::string limits(mysql_lock_wait_statement);
  if (lift_statement_limit) limits += ", max_statement_time = 0";
  steps.limits.push_back(std::move(limits));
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
  MySqlApplySession session(*taken, mariadb);
  const bool lifted = mariadb && plan.reviewed_structure.has_value();
  const TableLockSteps steps = mysql_lock_steps(plan.table, lifted);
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
