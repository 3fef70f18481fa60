// The MySQL engine's apply of a reviewed plan: on a connection of its own,
// the table is locked for writing, read again and changed statement by
// statement, each DDL statement committing as it ends, while the lock keeps
// every other session out of the table.

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "base/async/cancel_handle.h"
#include "base/async/timeout.h"
#include "core/cancel/run_cancelable.h"
#include "core/dialect/quoting.h"
#include "core/engines/mysql/mysql_engine.h"
#include "core/engines/mysql/mysql_session_setup.h"
#include "core/engines/mysql/mysql_table_structure.h"
#include "core/run/cleanup_limits.h"
#include "core/schema/locked_schema_apply.h"
#include "core/schema/schema_operations.h"
#include "core/schema/stoppable_apply_session.h"

namespace vesk::core {

namespace {

class MySqlApplySession final : public StoppableApplySession<MySqlConnection> {
 public:
  MySqlApplySession(MySqlRunConnectionOpened& opened, std::optional<base::CancelHandle> cancel, bool mariadb)
      : StoppableApplySession(opened.connection->connection(), opened.canceller, std::move(cancel)),
        mariadb_(mariadb) {}

  base::Async<Result<TableStructure>> load_structure(TableRef table) override {
    co_return co_await load_mysql_table_structure_on(connection(), std::move(table), mariadb_);
  }

 private:
  bool mariadb_ = false;
};

TableLockSteps mysql_lock_steps(const TableRef& table) {
  TableLockSteps steps;
  steps.atomic = false;
  // The pooled connections' 10 s, for the table's metadata lock (which
  // LOCK TABLES and every DDL statement wait for) as for row locks; the
  // server's own default for the first is a day or more.
  steps.limits.push_back("SET SESSION lock_wait_timeout = 10, innodb_lock_wait_timeout = 10");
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
  // The caller's cancel (a forced close of the connection) stops the open
  // and the statement running when it comes.
  std::optional<base::CancelHandle> cancel = co_await base::current_cancel_handle();
  Result<MySqlRunConnectionOpened> opened =
      co_await open_unless_cancelled(cancel, open_mysql_run_connection(opts_, read_only_, budget_));
  if (!opened) co_return fail(std::move(opened.error()));
  MySqlApplySession session(*opened, std::move(cancel), mariadb);
  const TableLockSteps steps = mysql_lock_steps(plan.table);
  auto outcome = co_await apply_plan_under_table_lock(session, plan, steps);
  co_await base::with_timeout(connection_close_limit, opened->connection->close());
  co_return outcome;
}

}  // namespace vesk::core
