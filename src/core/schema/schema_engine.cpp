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

base::Async<Result<ApplyOutcome>> SchemaEngine::apply_object_change(const ObjectChangePlan& plan) {
  co_return co_await core::apply_object_change(*this, plan);
}

base::Async<Result<SchemaChangePlan>> SchemaEngine::plan_schema_change(TableRef table, const SchemaChange& change) {
  SchemaChange copy = change;
  co_return co_await core::plan_schema_change(*this, std::move(table), std::move(copy));
}

base::Async<Result<SchemaChangePlan>> SchemaEngine::plan_schema_changes(TableRef table,
                                                                        const std::vector<SchemaChange>& changes) {
  std::vector<SchemaChange> copy = changes;
  co_return co_await core::plan_schema_changes(*this, std::move(table), std::move(copy));
}

base::Async<Result<ApplyOutcome>> SchemaEngine::apply_schema_plan(const SchemaChangePlan& plan) {
  co_return co_await core::apply_schema_plan(*this, plan);
}

}  // namespace vesk::core
