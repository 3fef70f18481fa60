#pragma once
// The owner's view of the agent activity record: the newest rows, and
// clearing the whole record. Both block on the store.

#include <cstdint>
#include <vector>

#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "engine/store/agent_activity_view.h"
#include "engine/store/agent_rows.h"

namespace vesk::engine {

// At least 1 and at most 1,000 rows.
std::uint64_t activity_list_limit(std::uint32_t asked);

// At most `activity_list_limit(limit)` rows, newest first (by time, then
// id). The newest writes, approvals and refusals are among them however
// many reads came after, and the view says how many rows it left out.
core::Result<ActivityView> list_agent_activity(const EngineState& engine, std::uint32_t limit);

// Deletes every row, whatever its state; waiting approvals are untouched.
// The hub announces it once the rows are gone.
core::Result<void> clear_agent_activity(const EngineContext& engine);

}  // namespace vesk::engine
