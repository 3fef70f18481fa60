#pragma once
// The saved connections agents may use, at which access, and how the
// connection text of a tool call names one of them: its id, its title
// ("name (Env)"), its name, or one of these, "/" and a database.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/vesk_error.h"
#include "engine/agents/agent_activity.h"
#include "engine/agents/agent_levels.h"
#include "engine/connections/saved_connection.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

struct AgentAccessRow {
  std::string connection_id;
  std::uint32_t row_cap = 0;
  std::uint32_t char_cap = 0;
  AgentLevel level = AgentLevel::ReadOnly;
  friend bool operator==(const AgentAccessRow&, const AgentAccessRow&) = default;
};

// The access rows of saved connections whose level is one of the four, in
// connection id order. Blocks on the store.
core::Result<std::vector<AgentAccessRow>> load_agent_access(const EngineState& engine);

// A saved connection as an agent sees it: its environment and database are
// those it uses now.
struct AgentConnection {
  SavedConnection connection;
  std::string id;
  std::uint32_t row_cap = 0;
  std::uint32_t char_cap = 0;
  AgentLevel level = AgentLevel::ReadOnly;
  AgentAccess access = AgentAccess::NotAvailable;
};

// "{name} ({Env})".
std::string connection_title(const AgentConnection& connection);

ActivityTarget activity_target_of(const AgentConnection& connection);

// In the saved connections' order; blocks on the store.
core::Result<std::vector<AgentConnection>> list_agent_connections(const EngineState& engine, bool app_closed);

// The one candidate, none, or the ambiguity text.
using AgentMatch = std::variant<std::monostate, std::size_t, std::string>;
AgentMatch match_agent_connection(std::span<const AgentConnection> candidates, std::string_view text);

struct ResolvedTarget {
  AgentConnection connection;
  std::optional<std::string> database;  // named after a "/"
};

// The longest connection text an agent may send, in bytes: ids are UUID
// texts and names are what the owner typed, so a kilobyte leaves room for
// any of them with a database name after the "/".
inline constexpr std::size_t max_agent_connection_text_bytes = 1024;

// The target, or the text that is the call's reply. Blocks on the store.
std::variant<ResolvedTarget, std::string> resolve_agent_target(const EngineState& engine, bool app_closed,
                                                               std::string_view text);

}  // namespace vesk::engine
