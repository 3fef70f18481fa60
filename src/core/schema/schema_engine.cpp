/*
 * Connects the engine's schema and object operations to the shared free functions in core, passing
 * itself as the engine to work on. Both planning methods let the planner finish and then go
 * through finish_review, which asks column_dependents what is lost with dropped columns and notes
 * it in the plan. The core:: prefix is needed, since the plain name would find the member of the
 * same name.
 */
#include "core/schema/schema_engine.h"

#include "core/schema/objects/object_apply.h"
#include "core/schema/schema_operations.h"

namespace vesk::core {

// The arguments are copied into the frame: the caller's references need not
// outlive the first suspension.
base::Async<Result<ObjectChangePlan>> SchemaEngine::review_object_change(const ObjectRef& object,
                                                                         std::optional<std::string> definition) {
  ObjectRef copy = object;
  co_return co_await core::review_object_change(*this, std::move(copy), std::move(definition));
}

// The plan is not copied, so the caller must keep it alive until the operation completes.
base::Async<Result<ApplyOutcome>> SchemaEngine::apply_object_change(const ObjectChangePlan& plan) {
  co_return co_await core::apply_object_change(*this, plan);
}

base::Async<Result<SchemaChangePlan>> SchemaEngine::plan_schema_change(TableRef table, const SchemaChange& change) {
  SchemaChange copy = change;
  // A second copy, made before the first suspension: the planner consumes the other one, and
  // finish_review still needs the change afterwards.
  std::vector<SchemaChange> changes{change};
  auto plan = co_await core::plan_schema_change(*this, std::move(table), std::move(copy));
  co_return co_await finish_review(std::move(plan), std::move(changes));
}

base::Async<Result<SchemaChangePlan>> SchemaEngine::plan_schema_changes(TableRef table,
                                                                        const std::vector<SchemaChange>& changes) {
  std::vector<SchemaChange> copy = changes;
  std::vector<SchemaChange> kept = changes;
  auto plan = co_await core::plan_schema_changes(*this, std::move(table), std::move(copy));
  co_return co_await finish_review(std::move(plan), std::move(kept));
}

base::Async<Result<ColumnDependents>> SchemaEngine::column_dependents(const TableStructure& structure,
                                                                     std::vector<std::string> columns) {
  if (kind() == EngineKind::Sqlite) co_return sqlite_column_dependents(structure, columns);
  if (kind() != EngineKind::MySql) co_return ColumnDependents{};
  co_return mysql_column_dependents(structure, columns);
}

base::Async<Result<SchemaChangePlan>> SchemaEngine::finish_review(Result<SchemaChangePlan> plan,
                                                                  std::vector<SchemaChange> changes) {
  // A failed plan passes through with its error. A plan that creates a table has no reviewed
  // structure and so nothing to look up.
  if (!plan || !plan->reviewed_structure) co_return plan;
  std::vector<std::string> dropped = dropped_loaded_columns(*plan->reviewed_structure, changes);
  if (dropped.empty()) co_return plan;
  // The structure lives in this frame's plan, so the reference stays valid even if an override
  // suspends.
  auto dependents = co_await column_dependents(*plan->reviewed_structure, dropped);
  // A failed lookup fails the review, rather than returning a plan without those warnings.
  if (!dependents) co_return fail(std::move(dependents.error()));
  note_column_dependents(*plan, dropped, *dependents);
  co_return plan;
}

base::Async<Result<ApplyOutcome>> SchemaEngine::apply_schema_plan(const SchemaChangePlan& plan) {
  co_return co_await core::apply_schema_plan(*this, plan);
}

}  // namespace vesk::core
