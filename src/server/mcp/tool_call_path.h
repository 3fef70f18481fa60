#pragma once
// The common end of every tool handler: the client's name as the owner sees
// it, the call forwarded one at a time under the relay lock, progress
// notices while it waits, and a cancel that says whether VESK had started.

#include <memory>
#include <optional>
#include <string>

#include "base/async/async.h"
#include "base/json/value.h"
#include "engine/agents/agent_tool.h"
#include "server/mcp/mcp_protocol.h"
#include "server/mcp/mcp_request_context.h"
#include "server/mcp/relay_link.h"
#include "server/mcp/relay_state.h"

namespace vesk::server {

inline constexpr std::string_view cancelled_text = "Cancelled.";
inline constexpr std::string_view cancelled_after_start_text =
    "Cancelled after VESK started it. It may have run; check History.";
inline constexpr std::string_view progress_message = "Waiting for the owner in VESK";
// The texts sent again with every call or notice are kept short.
inline constexpr std::size_t max_repeated_text = 256;

// A call the app could not take, refused before it waits for anything: its
// relayed message over the "/agent" socket's limit, or a client name or
// progress token over `max_repeated_text` bytes. None when it may go on.
std::optional<ToolResult> oversized_call_refusal(const std::string& client_name, const base::json::Value& meta,
                                                 const engine::AgentTool& tool);

// The request's own client information, else the one given at initialize;
// "claude-code" is shown as "Claude Code", nothing or blanks as "MCP client".
std::string settle_client_name(const base::json::Value& meta, const base::json::Value* initialize_info);

// "progressToken" of the request's _meta when it is a string or an integer
// that fits 64 signed bits.
std::optional<base::json::Value> progress_token(const base::json::Value& meta);

// Takes the relay lock (in the order of asking) for the whole relayed call.
base::Async<ToolResult> forward_tool_call(std::shared_ptr<RelayState> state, engine::AgentTool tool,
                                          std::string client_name, StartedFlag started);

base::Async<ToolResult> run_tool_call(std::shared_ptr<RelayState> state, McpRequestContext context,
                                      engine::AgentTool tool);

}  // namespace vesk::server
