/*
 * Stores reviewed object plans in the registry shared through the engine's catalog state, and
 * decides which of them may stay. A plan is registered after a review, marked when an apply
 * begins, and then removed or released when that apply ends. Registration and sweeping lock the
 * map themselves and pass over plans being applied; the remaining functions hand their work to the
 * registry's own methods.
 */
#include "engine/designer/object_plan_registry.h"

#include <algorithm>
#include <set>
#include <utility>

#include "engine/designer/catalog_entry_version.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/sessions/open_handles.h"
#include "engine/state/catalog_view_cache.h"

namespace vesk::engine {

namespace {

bool expired(const ObjectPlanEntry& entry, std::chrono::steady_clock::time_point now) {
  // Whole seconds, as the owner counts them.
  return std::chrono::duration_cast<std::chrono::seconds>(now - entry.reviewed_at) >= object_plan_lifetime;
}

}  // namespace

std::uint64_t register_object_plan(const EngineState& engine, ObjectPlanEntry entry,
                                   std::chrono::steady_clock::time_point now) {
  ObjectPlanRegistry& registry = *engine.catalog->object_plans;
  const std::uint64_t id = registry.next_id();
  entry.applying = false;
  std::lock_guard guard(registry.mutex);
  // Handle and connection id are matched as a pair, so a plan does not survive on a handle that
  // now belongs to another connection.
  std::set<std::pair<std::uint64_t, std::string>> open;
  for (auto& pair : list_open_handles(engine)) open.insert(std::move(pair));
  std::erase_if(registry.plans, [&](const auto& item) {
    const ObjectPlanEntry& plan = item.second;
    if (plan.applying) return false;
    return !open.contains({plan.handle, plan.connection_id}) ||
           catalog_entry_version(engine, plan.connection_id) != plan.entry_version ||
           catalog_version(engine, plan.handle) != plan.catalog_version || expired(plan, now);
  });
  // The map is ordered by id, so the first plan not applying is the oldest.
  while (registry.plans.size() >= object_plan_limit) {
    // With 64 plans stored one goes, leaving 63, and the new plan makes 64 again.
    auto oldest = std::find_if(registry.plans.begin(), registry.plans.end(),
                               [](const auto& item) { return !item.second.applying; });
    // If all stored plans are being applied the loop must stop here. The map then grows past the
    // limit rather than lose a running plan.
    if (oldest == registry.plans.end()) break;
    registry.plans.erase(oldest);
  }
  registry.plans.insert_or_assign(id, std::move(entry));
  return id;
}

void sweep_object_plans(const EngineState& engine, std::chrono::steady_clock::time_point now) {
  ObjectPlanRegistry& registry = *engine.catalog->object_plans;
  std::lock_guard guard(registry.mutex);
  // Only age is tested here; a plan that went stale in another way is caught at the next
  // registration or by the checks of its own apply.
  std::erase_if(registry.plans, [now](const auto& item) { return !item.second.applying && expired(item.second, now); });
}

core::Result<ObjectPlanEntry> begin_object_apply(const EngineState& engine, std::uint64_t plan_id) {
  return engine.catalog->object_plans->begin_apply(plan_id);
}

bool object_plan_exists(const EngineState& engine, std::uint64_t plan_id) {
  return engine.catalog->object_plans->find(plan_id).has_value();
}

void finish_object_plan(const EngineState& engine, std::uint64_t plan_id, bool remove) {
  engine.catalog->object_plans->finish(plan_id, remove);
}

bool discard_change_plan(const EngineState& engine, std::uint64_t plan_id) { return engine.catalog->object_plans->discard(plan_id); }

void drop_stale_object_plans(const EngineState& engine, std::uint64_t handle, std::uint64_t version) {
  engine.catalog->object_plans->drop_stale(handle, version);
}

}  // namespace vesk::engine
