#pragma once
// The review of a change in the object workspace: a new or edited definition,
// or a drop, turned into the statements that will run, with the warnings to
// show and the object's catalog entry as it was read, on which the apply's
// "changed after review" check rests.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/object_list.h"
#include "core/engine/engine.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

struct ObjectChange {
  ObjectRef object;  // a new trigger carries its table as `owner`
  std::optional<std::string> definition;  // absent: drop the object

  friend bool operator==(const ObjectChange&, const ObjectChange&) = default;
};

// Also called `ObjectPlan`.
struct ObjectChangePlan {
  ObjectRef object;
  std::vector<std::string> statements;  // in run order
  std::vector<std::string> warnings;
  std::optional<ObjectEntry> current;  // absent for a new object
  std::optional<std::string> definition;
  bool destructive = false;  // a drop
  bool atomic = false;       // one transaction; false on MySQL, whose DDL commits on its own

  friend bool operator==(const ObjectChangePlan&, const ObjectChangePlan&) = default;
};
using ObjectPlan = ObjectChangePlan;

// Reads the engine's object list and plans against it.
base::Async<Result<ObjectChangePlan>> plan_object_change(Engine& engine, ObjectChange change);

// The planning itself, on an object list already read.
Result<ObjectChangePlan> plan_object_change_in(SqlDialect dialect, const ObjectList& list, ObjectChange change);

Result<std::string> object_drop_statement(SqlDialect dialect, const ObjectRef& object);

// The definition in its CREATE OR REPLACE form; unchanged when it already has "OR".
std::string with_or_replace(std::string_view definition, SqlDialect dialect);

std::vector<ObjectEntry> triggers_owned_by(std::span<const ObjectEntry> entries, std::string_view schema,
                                           std::string_view name);

}  // namespace vesk::core
