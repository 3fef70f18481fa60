/*
 * Merges the owner's change with the stored row, writes or deletes that row, and then brings
 * running agent work in line with the new level. The store write comes before grants are ended and
 * statements stopped, so a failed write leaves both untouched. The change event goes out last.
 */
#include "engine/agents/agent_access_settings.h"

#include <algorithm>

#include "engine/agents/agent_hub.h"
#include "engine/agents/agent_levels.h"
#include "engine/agents/agent_running.h"
#include "engine/agents/approvals.h"
#include "engine/connections/connection_keys.h"
#include "engine/store/agent_rows.h"
#include "engine/store/store.h"

namespace vesk::engine {

// Out of range values move to the nearest bound: a row cap of 0 becomes 1, and 20,000 becomes
// 10,000.
AgentCaps clamp_agent_caps(AgentCaps caps) {
  return {std::clamp<std::uint32_t>(caps.row_cap, 1, 10'000), std::clamp<std::uint32_t>(caps.char_cap, 1'000, 500'000)};
}

core::Result<void> set_agent_access(const EngineContext& engine, const AgentAccessChange& change) {
  auto current = find_agent_access_row(*engine->store, change.connection_id);
  if (!current) return std::unexpected(engine_error_from_state_error(current.error()));
  // Each cap starts at its default, is replaced by the stored row's and then by the change's. A
  // stored row cap of 500 survives a change that names only the character cap.
  AgentCaps caps;
  if (*current) caps = {(*current)->row_cap, (*current)->char_cap};
  if (change.row_cap) caps.row_cap = *change.row_cap;
  if (change.char_cap) caps.char_cap = *change.char_cap;

  if (auto saved = find_saved_connection(*engine, change.connection_id); !saved) {
    return std::unexpected(std::move(saved.error()));
  }

  StoreResult<void> written;
  if (!change.level) {
    written = delete_agent_access(*engine->store, change.connection_id);
  } else {
    // Clamped after the merge, so a stored cap outside the range is corrected on the next write
    // too.
    caps = clamp_agent_caps(caps);
    written = upsert_agent_access(*engine->store, AgentAccessEntry{change.connection_id,
                                                                   std::string(agent_level_text(*change.level)),
                                                                   caps.row_cap, caps.char_cap});
  }
  if (!written) return std::unexpected(engine_error_from_state_error(written.error()));
  // A grant was given at the level the owner had set; any other level, even
  // one later set back, ends it.
  const std::optional<std::string> before = *current ? std::optional<std::string>((*current)->level) : std::nullopt;
  const std::optional<std::string> after =
      change.level ? std::optional<std::string>(agent_level_text(*change.level)) : std::nullopt;
  // Turning off a connection that had no row compares none with none, and a change of caps alone
  // keeps the level. Neither ends a grant or stops a statement.
  if (before != after) {
    end_connection_grants(*engine, change.connection_id);
    // The app is open: it is the one that changes levels.
    const AgentAccess now = change.level ? effective_agent_access(*change.level, false) : AgentAccess::NotAvailable;
    stop_statements_at_access(engine, change.connection_id, now);
    refuse_requests_not_asked_at(engine, change.connection_id, now);
  }
  engine->agents->events.send(agent_event::AccessChanged{});
  return {};
}

}  // namespace vesk::engine
