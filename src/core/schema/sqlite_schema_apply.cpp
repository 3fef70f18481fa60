#include "core/schema/sqlite_schema_apply.h"

#include <optional>
#include <string>

#include "core/error/db_error_mapping.h"
#include "core/schema/schema_operations.h"
#include "core/schema/sqlite_compile_check.h"

namespace vesk::core {

namespace {

base::Async<DbResult<std::size_t>> count_broken_references(SqliteConnection& connection) {
  std::string sql = "PRAGMA foreign_key_check";
  std::vector<std::optional<std::string>> no_params;
  auto rows = co_await connection.query(std::move(sql), std::move(no_params));
  if (!rows) co_return db_fail(std::move(rows.error()));
  co_return rows->rows.size();
}

base::Async<Result<void>> execute_mapped(SqliteConnection& connection, std::string sql) {
  auto done = co_await connection.execute(std::move(sql));
  if (!done) co_return fail(map_db_error(std::move(done.error())));
  co_return Result<void>{};
}

// SQLite names the table a statement failed on; the rebuild's temporary
// table is the owner's table by another name.
VeskError naming_the_table(VeskError error, const SchemaChangePlan& plan) {
  if (!plan.rebuild) return error;
  const auto replace_in = [&](std::string& text) {
    for (const std::string& name : {plan.table.schema + "." + *plan.rebuild, *plan.rebuild}) {
      for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + plan.table.name.size())) {
        text.replace(at, name.size(), plan.table.name);
      }
    }
  };
  replace_in(error.message);
  if (error.detail) replace_in(*error.detail);
  // The server's own words too: the name is the rebuild's, not the owner's.
  if (error.server) replace_in(*error.server);
  return error;
}

// The plan's table changed since the review: refused, nothing run.
struct NoLongerCurrent {
  VeskError error;
};

// Everything up to and including COMMIT; the first failure is returned and
// the caller rolls back. With a reader, the table is read again first,
// under the write lock the transaction holds from its start.
base::Async<Result<void>> rebuild_in_transaction(SqliteConnection& connection, const SchemaChangePlan& plan,
                                                 const SqliteStructureReader* read_structure = nullptr,
                                                 std::optional<NoLongerCurrent>* refused = nullptr) {
  // Enforcement off so dropping the old table does not cascade or fail on
  // the rows that point at it; legacy renaming so the rename does not
  // rewrite references in other tables, views and triggers. Both are set
  // before the transaction: inside one they do nothing.
  std::string start = plan.rebuild ? "PRAGMA foreign_keys = OFF; PRAGMA legacy_alter_table = ON; BEGIN IMMEDIATE"
                                   : "BEGIN IMMEDIATE";
  if (auto ok = co_await execute_mapped(connection, std::move(start)); !ok) co_return ok;
  if (read_structure) {
    auto loaded = co_await (*read_structure)(connection, plan.table);
    if (auto current = check_plan_against(plan, loaded); !current) {
      if (refused) refused->emplace(NoLongerCurrent{current.error()});
      co_return fail(std::move(current.error()));
    }
  }
  if (!plan.rebuild) {
    for (const auto& statement : plan.statements) {
      std::string text = statement;
      if (auto ok = co_await execute_mapped(connection, std::move(text)); !ok) co_return ok;
    }
    std::string commit = "COMMIT";
    co_return co_await execute_mapped(connection, std::move(commit));
  }
  // Broken references that were there before are the owner's data, not this
  // change's doing: only new ones refuse the change.
  auto before = co_await count_broken_references(connection);
  if (!before) co_return fail(map_db_error(std::move(before.error())));
  // Likewise views and triggers: only those this change breaks refuse it.
  auto compiled_before = co_await compile_schema_objects(connection, plan.table.schema, plan.table.name);
  if (!compiled_before) co_return fail(std::move(compiled_before.error()));
  for (const auto& statement : plan.statements) {
    std::string text = statement;
    if (auto ok = co_await execute_mapped(connection, std::move(text)); !ok) {
      co_return fail(naming_the_table(std::move(ok.error()), plan));
    }
  }
  auto after = co_await count_broken_references(connection);
  if (!after) co_return fail(map_db_error(std::move(after.error())));
  if (*after > *before) {
    co_return fail(VeskError(ErrorKind::Other, "The change would leave invalid foreign-key references")
                       .with_detail(std::to_string(*after - *before) +
                                    " invalid reference(s). The complete change was rolled back."));
  }
  auto compiled_after = co_await compile_schema_objects(connection, plan.table.schema, plan.table.name);
  if (!compiled_after) co_return fail(std::move(compiled_after.error()));
  if (auto kept = refuse_newly_broken(*compiled_before, *compiled_after); !kept) co_return kept;
  std::string commit = "COMMIT";
  co_return co_await execute_mapped(connection, std::move(commit));
}

}  // namespace

base::Async<ApplyOutcome> run_sqlite_rebuild(SqliteConnection& connection, const SchemaChangePlan& plan) {
  auto done = co_await rebuild_in_transaction(connection, plan);
  ApplyOutcome outcome;
  outcome.atomic = true;
  if (done) {
    outcome.completed_steps = plan.statements.size();
    co_return outcome;
  }
  std::string rollback = "ROLLBACK";
  (void)co_await connection.execute(std::move(rollback));
  outcome.failure = std::move(done.error());
  co_return outcome;
}

base::Async<Result<ApplyOutcome>> apply_sqlite_schema_plan(Engine& engine, SqliteConnectOptions options,
                                                           const SchemaChangePlan& plan,
                                                           SqliteStructureReader read_structure) {
  // Checked here first so that a plan already stale is refused without a
  // write lock; the check that holds is the one inside the transaction.
  if (auto current = co_await verify_schema_plan_current(engine, plan); !current) {
    co_return fail(std::move(current.error()));
  }
  if (!plan.rebuild && !read_structure) co_return co_await run_schema_plan_script(engine, plan);
  auto opened = co_await SqliteConnection::open(std::move(options));
  if (!opened) co_return fail(map_db_error(std::move(opened.error())));
  std::optional<NoLongerCurrent> refused;
  auto done = co_await rebuild_in_transaction(*opened, plan, read_structure ? &read_structure : nullptr, &refused);
  ApplyOutcome outcome;
  outcome.atomic = true;
  if (done) {
    outcome.completed_steps = plan.statements.size();
  } else {
    std::string rollback = "ROLLBACK";
    (void)co_await opened->execute(std::move(rollback));
    outcome.failure = std::move(done.error());
  }
  // Never pooled: its pragma settings end with it.
  opened->close();
  if (refused) co_return fail(std::move(refused->error));
  co_return outcome;
}

}  // namespace vesk::core
