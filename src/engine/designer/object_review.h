#pragma once
// The review of an object-workspace change: a new or changed definition, or
// a drop, planned by the core into the statements that would run, and kept
// as a plan for a later apply.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/object_list.h"
#include "core/error/vesk_error.h"
#include "core/schema/objects/object_change_plan.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// The largest definition reviewed here.
inline constexpr std::size_t object_definition_limit = 1048576;

struct ObjectPlanDto {
  std::uint64_t plan_id = 0;
  std::uint64_t conn = 0;
  core::ObjectRef object;
  std::string sql;  // the statements joined by ";\n"
  std::vector<std::string> statements;
  bool destructive = false;
  std::vector<std::string> warnings;
  bool atomic = false;
  bool asks_for_name = false;  // a drop asks for the typed name
  bool locked = false;         // editing is not allowed on the connection now
  std::uint64_t catalog_version = 0;
};

// `change.definition` absent: drop the object.
base::Async<core::Result<ObjectPlanDto>> review_object_change(EngineContext engine, std::uint64_t conn,
                                                              core::ObjectChange change);

}  // namespace vesk::engine
