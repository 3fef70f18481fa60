// The MySQL engine's schema and object changes: the shared bodies, which run
// MySQL's DDL statement by statement, since each one commits on its own.

#include "core/engines/mysql/mysql_engine.h"
#include "core/schema/objects/object_apply.h"
#include "core/schema/schema_operations.h"

namespace vesk::core {

base::Async<Result<ObjectChangePlan>> MySqlEngine::review_object_change(const ObjectRef& object,
                                                                     std::optional<std::string> definition) {
  // The coroutine's frame holds `object` only as a reference, so it is copied before the wait; the
  // caller's own may then change or go while the shared body runs.
  ObjectRef copy = object;
  co_return co_await core::review_object_change(*this, std::move(copy), std::move(definition));
}

// Unlike the reviewing call, this copies nothing: the caller keeps `plan` and the engine alive
// until the returned task has finished.
base::Async<Result<ApplyOutcome>> MySqlEngine::apply_object_change(const ObjectChangePlan& plan) {
  // `core::` is needed, since the bare name would find this member instead of the shared function.
  co_return co_await core::apply_object_change(*this, plan);
}

base::Async<Result<SchemaChangePlan>> MySqlEngine::plan_schema_change(TableRef table, const SchemaChange& change) {
  SchemaChange copy = change;
  co_return co_await core::plan_schema_change(*this, std::move(table), std::move(copy));
}

base::Async<Result<SchemaChangePlan>> MySqlEngine::plan_schema_changes(TableRef table,
                                                                    const std::vector<SchemaChange>& changes) {
  // Copies the whole list, in its order, before the first suspension.
  std::vector<SchemaChange> copy = changes;
  co_return co_await core::plan_schema_changes(*this, std::move(table), std::move(copy));
}

// `plan` stays the caller's here too, and must outlive the task.
base::Async<Result<ApplyOutcome>> MySqlEngine::apply_schema_plan(const SchemaChangePlan& plan) {
  co_return co_await core::apply_schema_plan(*this, plan);
}

}  // namespace vesk::core
