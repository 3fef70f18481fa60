#pragma once
// The one entry of an agent tool call: the session check, the refusals
// while the app is closed, and the dispatch to the tool. Every refusal and
// failure becomes a reply with `is_error` set, and every call leaves
// exactly one activity row.

#include <string>
#include <utility>

#include "base/async/async.h"
#include "engine/agents/agent_session.h"
#include "engine/agents/agent_sessions.h"
#include "engine/agents/agent_tool.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// `started` is handed to run_write, which tells it once a write-like run
// has started.
base::Async<AgentToolReply> run_agent_tool(AgentTool tool, EngineContext engine, AgentSession session,
                                           WriteStartedNotice started);

// The SQL text and the reason a tool's activity row records.
std::pair<std::string, std::string> activity_sql_and_reason(const AgentTool& tool);

}  // namespace vesk::engine
