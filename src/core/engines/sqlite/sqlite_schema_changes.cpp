// The SQLite engine's schema apply: a table rebuild on a connection of its
// own when ALTER TABLE cannot make the change.

#include "core/engines/sqlite/sqlite_engine.h"
#include "core/engines/sqlite/sqlite_table_structure.h"
#include "core/schema/sqlite_schema_apply.h"

namespace vesk::core {

base::Async<Result<ApplyOutcome>> SqliteEngine::apply_schema_plan(const SchemaChangePlan& plan) {
  co_return co_await apply_sqlite_schema_plan(*this, opts(), plan, load_sqlite_table_structure_on);
}

}  // namespace vesk::core
