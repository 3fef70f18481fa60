#pragma once
// The schema and object changes of an engine, made by the shared bodies:
// plans drawn from the table's structure, applies that first check the plan
// is still current, and object definitions reviewed against the object list.
// Each body runs the engine's statements its own way (one transaction, or
// statement by statement where DDL commits on its own). An engine whose
// apply differs overrides only that operation.

#include <optional>
#include <string>
#include <vector>

#include "core/engine/engine.h"
#include "core/schema/column_dependents.h"

namespace vesk::core {

class SchemaEngine : public Engine {
 public:
  base::Async<Result<ObjectChangePlan>> review_object_change(const ObjectRef& object,
                                                             std::optional<std::string> definition) override;
  base::Async<Result<ApplyOutcome>> apply_object_change(const ObjectChangePlan& plan) override;
  base::Async<Result<SchemaChangePlan>> plan_schema_change(TableRef table, const SchemaChange& change) override;
  base::Async<Result<SchemaChangePlan>> plan_schema_changes(TableRef table,
                                                            const std::vector<SchemaChange>& changes) override;
  base::Async<Result<ApplyOutcome>> apply_schema_plan(const SchemaChangePlan& plan) override;

  // What the database drops on its own with these loaded columns of
  // `structure`, named for the review: MySQL's and SQLite's rules read from
  // the structure (`mysql_column_dependents`, `sqlite_column_dependents`),
  // nothing elsewhere unless the engine's catalog says more.
  virtual base::Async<Result<ColumnDependents>> column_dependents(const TableStructure& structure,
                                                                  std::vector<std::string> columns);

 protected:
  // The review's last step, after the planner made `plan` of `changes`: the
  // warnings name what goes with the columns the changes drop. An engine
  // that knows more of its plans' effects adds to it.
  virtual base::Async<Result<SchemaChangePlan>> finish_review(Result<SchemaChangePlan> plan,
                                                              std::vector<SchemaChange> changes);
};

}  // namespace vesk::core
