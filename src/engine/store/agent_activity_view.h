#pragma once
// What the owner's listing of the agent activity record shows: the newest
// writes, approvals and refusals however many reads came after them.

#include <cstdint>
#include <vector>

#include "engine/store/agent_rows.h"
#include "engine/store/store_error.h"

namespace vesk::engine {

class Store;

struct ActivityView {
  std::vector<AgentActivityEntry> rows;  // newest first, by time, then id
  std::uint64_t left_out = 0;            // the record's rows not among them
};

// At most `limit` rows: the newest writes, approvals and refusals first,
// the room left filled with the newest other rows. Blocks on the store.
StoreResult<ActivityView> recent_agent_activity_view(Store& store, std::uint64_t limit);

}  // namespace vesk::engine
