#pragma once
// Applying a reviewed object plan: every check of what may have moved since
// the review, then the plan's statements through the core in a task of its
// own, and an outcome that says exactly how far the change got.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/async.h"
#include "core/catalog/object_list.h"
#include "core/error/vesk_error.h"
#include "core/schema/objects/object_change_plan.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

struct ApplyObjectRequest {
  std::uint64_t conn = 0;
  std::uint64_t plan_id = 0;
  bool understood = false;  // the owner confirmed that a drop removes the definition
  std::optional<std::string> typed_name;
};

struct ObjectApplyOutcome {
  std::uint64_t plan_id = 0;
  core::ObjectRef object;
  std::uint64_t completed_steps = 0;
  bool atomic = false;
  std::optional<core::VeskError> error;
  bool rolled_back = false;
  bool partial = false;
  bool retained = false;  // the plan is kept and can be applied again
  bool unknown = false;   // whether the change took effect cannot be said
  std::optional<std::uint64_t> catalog_version;
  std::string message;
  bool dropped = false;
  bool created = false;
};

// The checks fail with an error and leave the database untouched; a
// failure of the run itself comes back inside the outcome.
base::Async<core::Result<ObjectApplyOutcome>> apply_object_plan(EngineContext engine, ApplyObjectRequest request);

// The apply task: runs the plan on `editing_handle`, settles the plan
// (removed, or released for another try) and the connection's catalog.
base::Async<ObjectApplyOutcome> run_object_plan(EngineContext engine, std::uint64_t plan_id, std::uint64_t handle,
                                                std::uint64_t editing_handle, std::uint64_t steps, bool existed,
                                                std::string connection_id, core::ObjectChangePlan plan);

// The typed text, as it stands or trimmed, equals the name byte for byte.
bool object_name_matches(std::string_view name, std::string_view typed);

}  // namespace vesk::engine
