/*
 * Passes the owner's requests on to the store and turns its errors into engine errors.
 */
#include "engine/agents/agent_activity_list.h"

#include <algorithm>

#include "engine/agents/agent_hub.h"
#include "engine/store/store.h"

namespace vesk::engine {

// Asking for 0 gives 1 row, and 5,000 gives 1,000.
std::uint64_t activity_list_limit(std::uint32_t asked) { return std::clamp<std::uint64_t>(asked, 1, 1'000); }

core::Result<ActivityView> list_agent_activity(const EngineState& engine, std::uint32_t limit) {
  auto rows = recent_agent_activity_view(*engine.store, activity_list_limit(limit));
  if (!rows) return std::unexpected(engine_error_from_state_error(rows.error()));
  return std::move(*rows);
}

core::Result<void> clear_agent_activity(const EngineContext& engine) {
  if (auto deleted = delete_all_agent_activity(*engine->store); !deleted) {
    return std::unexpected(engine_error_from_state_error(deleted.error()));
  }
  // Sent only after the delete succeeded: a failed one has returned above and announces nothing.
  engine->agents->events.send(agent_event::ActivityCleared{});
  return {};
}

}  // namespace vesk::engine
