#pragma once
// The engine operations of the table designer, shared by the engines: plan
// one change or a batch against the table's freshly loaded structure, check
// that a reviewed plan still fits the table, and run it.

#include <vector>

#include "base/async/async.h"
#include "core/catalog/table_ref.h"
#include "core/engine/engine.h"
#include "core/error/vesk_error.h"
#include "core/schema/schema_change.h"

namespace vesk::core {

// A create-table plan needs the name to be free; every other change plans
// against the loaded structure.
base::Async<Result<SchemaChangePlan>> plan_schema_change(Engine& engine, TableRef table, SchemaChange change);

base::Async<Result<SchemaChangePlan>> plan_schema_changes(Engine& engine, TableRef table,
                                                          std::vector<SchemaChange> changes);

// Nothing when this engine may run the plan at all: it is writable and the
// plan is this engine's. Otherwise the refusal.
Result<void> check_plan_may_run(const Engine& engine, const SchemaChangePlan& plan);
// Nothing when the plan may run: the engine is writable, the plan is this
// engine's, and the table is exactly the reviewed one (or still missing, for
// a create). Otherwise the refusal, and nothing has run.
base::Async<Result<void>> verify_schema_plan_current(Engine& engine, const SchemaChangePlan& plan);
// The same judgement of the table as read now (or the error of that read).
Result<void> check_plan_against(const SchemaChangePlan& plan, const Result<TableStructure>& loaded);
// Its refusal of a table that is not as reviewed, or of a name to make that
// is taken.
VeskError schema_plan_outdated_error();

// The check, then the plan's statements as one script run: inside BEGIN and
// COMMIT except on MySQL, where DDL commits on its own and each statement
// that completed stays.
base::Async<Result<ApplyOutcome>> apply_schema_plan(Engine& engine, const SchemaChangePlan& plan);

// The run of a checked plan, for engines with their own apply that share
// this path for plans that need no special handling.
base::Async<Result<ApplyOutcome>> run_schema_plan_script(Engine& engine, const SchemaChangePlan& plan);

}  // namespace vesk::core
