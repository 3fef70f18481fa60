#pragma once
// The owner's change of one connection's agent access: its level and the
// caps of what one agent result may carry. Off removes the connection's
// row; any other level writes it, with the caps the owner left out taken
// from the row there was, else the defaults.

#include <cstdint>
#include <optional>
#include <string>

#include "core/error/vesk_error.h"
#include "engine/agents/agent_levels.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

inline constexpr std::uint32_t default_row_cap = 200;
inline constexpr std::uint32_t default_char_cap = 40'000;

struct AgentCaps {
  std::uint32_t row_cap = default_row_cap;
  std::uint32_t char_cap = default_char_cap;
  friend bool operator==(const AgentCaps&, const AgentCaps&) = default;
};

// Within 1..10,000 rows and 1,000..500,000 characters.
AgentCaps clamp_agent_caps(AgentCaps caps);

struct AgentAccessChange {
  std::string connection_id;
  std::optional<AgentLevel> level;  // none is off
  std::optional<std::uint32_t> row_cap;
  std::optional<std::uint32_t> char_cap;
};

// Blocks on the store. A connection id that names no saved connection is
// NotFound and changes nothing; a store failure is the store's error. After
// every write, a delete of nothing included, the hub announces that access
// changed. A change of the level stops the agents' runs on the connection
// that could not have started as they did at the new one.
core::Result<void> set_agent_access(const EngineContext& engine, const AgentAccessChange& change);

}  // namespace vesk::engine
