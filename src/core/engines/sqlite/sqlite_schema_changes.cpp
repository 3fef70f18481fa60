// The SQLite engine's schema and object changes: the shared bodies, with the
// apply that rebuilds a table on a connection of its own when ALTER TABLE
// cannot make the change.

#include "core/engines/sqlite/sqlite_engine.h"
#include "core/schema/objects/object_apply.h"
#include "core/schema/schema_operations.h"
#include "core/schema/sqlite_schema_apply.h"

namespace vesk::core {

base::Async<Result<ObjectChangePlan>> SqliteEngine::review_object_change(const ObjectRef& object,
                                                                      std::optional<std::string> definition) {
  ObjectRef copy = object;
  co_return co_await core::review_object_change(*this, std::move(copy), std::move(definition));
}

base::Async<Result<ApplyOutcome>> SqliteEngine::apply_object_change(const ObjectChangePlan& plan) {
  co_return co_await core::apply_object_change(*this, plan);
}

base::Async<Result<SchemaChangePlan>> SqliteEngine::plan_schema_change(TableRef table, const SchemaChange& change) {
  SchemaChange copy = change;
  co_return co_await core::plan_schema_change(*this, std::move(table), std::move(copy));
}

base::Async<Result<SchemaChangePlan>> SqliteEngine::plan_schema_changes(TableRef table,
                                                                     const std::vector<SchemaChange>& changes) {
  std::vector<SchemaChange> copy = changes;
  co_return co_await core::plan_schema_changes(*this, std::move(table), std::move(copy));
}

base::Async<Result<ApplyOutcome>> SqliteEngine::apply_schema_plan(const SchemaChangePlan& plan) {
  co_return co_await apply_sqlite_schema_plan(*this, opts(), plan);
}

}  // namespace vesk::core
