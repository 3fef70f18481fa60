#pragma once
// STAND-IN for the agent tools until they land: every call is answered with
// an error text that says this build cannot run it, and ending a session
// has nothing to end.

#include <functional>
#include <string>

#include "base/async/async.h"
#include "engine/agents/agent_tool.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// Who makes a call: the session id the MCP side chose and the client's
// display name.
struct AgentSession {
  std::string id;
  std::string client;
  bool app_closed = false;
};

// What every call ends with; `is_error` marks failures and refusals.
struct AgentToolReply {
  std::string text;
  bool is_error = false;
};

// Told once, when a write-like run of the call has started.
using WriteStartedNotice = std::function<void()>;

base::Async<AgentToolReply> run_agent_tool(AgentTool tool, EngineContext engine, AgentSession session,
                                           WriteStartedNotice started);

// Ends the agent session and the SQL sessions it held.
base::Async<void> end_agent_session(EngineContext engine, std::string session_id);

}  // namespace vesk::engine
