#pragma once
// Where a tool call runs and what the agent is finally told: relayed to the
// app, run here while the app is closed, or, when only the owner can let it
// run, relayed to the app this call launches.

#include "base/async/async.h"
#include "engine/agents/agent_tool.h"
#include "server/mcp/mcp_protocol.h"
#include "server/mcp/relay_link.h"
#include "server/mcp/relay_state.h"

namespace vesk::server {

inline constexpr std::string_view unreadable_reply_text =
    "VESK sent a reply this version cannot read. Update VESK or this MCP server.";
inline constexpr std::string_view no_answer_text =
    "VESK did not answer within 10 minutes. The call may still finish; check Agent activity in VESK.";
inline constexpr std::string_view write_link_lost_text =
    "VESK restarted during this call. The change may or may not have happened; check before trying again.";
inline constexpr std::string_view read_link_lost_text = "VESK stopped answering during this call. Try again.";
inline constexpr std::string_view not_ready_text =
    "VESK did not become ready for approval after automatic launch. Wait for it to finish starting, then try again. "
    "The request was not submitted.";

// RunWrite, OpenInVesk, StageEdits and SaveQuery.
bool is_write_tool(const engine::AgentTool& tool);

// The tool outcome of a reply the app sent with the request's id.
ToolResult reply_outcome(const RelayReply& reply);

// Called with the relay state's lock held for the whole call, `client_name`
// already set. Never fails: every failure is an error result.
base::Async<ToolResult> relay_tool_call(RelayFields& fields, engine::AgentTool tool, StartedFlag started);

}  // namespace vesk::server
