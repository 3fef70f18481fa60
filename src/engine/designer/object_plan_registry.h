#pragma once
// The reviewed object-workspace plans (a new or changed definition, or a
// drop), by plan id, with what an apply needs to prove that nothing moved
// since the review.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/error/vesk_error.h"
#include "core/schema/objects/object_change_plan.h"
#include "engine/designer/plan_map.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// A plan unapplied this long is dropped; at most this many are kept.
inline constexpr std::chrono::seconds object_plan_lifetime{1800};
inline constexpr std::size_t object_plan_limit = 64;

struct ObjectPlanEntry {
  std::optional<std::uint64_t> entry_version;  // the connection's entry at review; none without one
  core::ObjectChangePlan plan;
  std::string connection_id;
  std::chrono::steady_clock::time_point reviewed_at;
  std::uint64_t handle = 0;
  std::uint64_t catalog_version = 0;  // noted before the review
  std::uint64_t steps = 0;
  bool applying = false;
  bool existed = false;  // the object was there at review
};

// Registration reads the open handles, the connection states and the
// catalog versions while it holds the map's mutex, so nothing may wait for
// it while holding one of those.
class ObjectPlanRegistry : public PlanMap<ObjectPlanEntry> {};

// Prunes what went stale, evicts the oldest plans not applying down to room
// for one more, stores `entry` (not applying) and gives its id.
std::uint64_t register_object_plan(const EngineState& engine, ObjectPlanEntry entry,
                                   std::chrono::steady_clock::time_point now);

// Drops every plan not applying that was reviewed `object_plan_lifetime`
// ago or longer.
void sweep_object_plans(const EngineState& engine, std::chrono::steady_clock::time_point now);
// Marks the plan applying and gives a copy: "This draft is no longer
// available" when it is gone, "This change is already being applied" while
// another apply runs.
core::Result<ObjectPlanEntry> begin_object_apply(const EngineState& engine, std::uint64_t plan_id);
bool object_plan_exists(const EngineState& engine, std::uint64_t plan_id);
// Removes the plan, or clears its applying mark; an id no longer there is
// ignored.
void finish_object_plan(const EngineState& engine, std::uint64_t plan_id, bool remove);
// Removes a plan unless it is being applied; true when one went.
bool discard_change_plan(const EngineState& engine, std::uint64_t plan_id);
// The catalog of `handle` is now at `version`: its plans of other versions
// that are not applying go.
void drop_stale_object_plans(const EngineState& engine, std::uint64_t handle, std::uint64_t version);

}  // namespace vesk::engine
