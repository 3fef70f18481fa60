#pragma once
// Opening the connection a tool call names: resolving the text, starting
// the call's activity row, connecting when needed and moving the connection
// to the named database only when the owner loses nothing by it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/agents/agent_activity.h"
#include "engine/agents/agent_connections.h"
#include "engine/agents/agent_session.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

struct OpenedTarget {
  AgentConnection connection;
  std::uint64_t handle = 0;
  std::optional<std::string> database;  // the connection's database after opening
  Environment env = Environment::Dev;
  std::string server_version;  // as the connection's open reported it
};

// What a session grant on this target stands for: the agent level, where
// the connection leads (engine, host, port, user, file, SSH and SSM ends,
// TLS), the database it is on and that database's label. A grant counts
// only while these are unchanged.
std::string agent_grant_scope(const OpenedTarget& target);

// What a tool call starts from, with the call's activity row.
struct ToolStart {
  std::string tool;
  std::string connection_text;
  std::string reason;
  std::string sql;
  std::string first_outcome;
};

template <class Target>
struct TargetWithActivity {
  Target target;
  ActivityHandle activity;
};

// A resolved target and its started row, or the reply text (the row is
// then already finished as "failed").
base::Async<std::variant<TargetWithActivity<ResolvedTarget>, std::string>> resolve_tool_target(
    EngineContext engine, AgentSession session, ToolStart start);

base::Async<std::variant<TargetWithActivity<OpenedTarget>, std::string>> open_tool_target(EngineContext engine,
                                                                                          AgentSession session,
                                                                                          ToolStart start);

base::Async<std::variant<OpenedTarget, std::string>> open_agent_connection(EngineContext engine,
                                                                           ResolvedTarget target, bool app_closed);

// Nothing when the connection is open, else the text for the agent.
base::Async<std::optional<std::string>> connect_agent_connection(EngineContext engine, AgentConnection connection,
                                                                 bool app_closed);

std::string agent_connect_error_text(const core::VeskError& error);

}  // namespace vesk::engine
