/*
 * Answers a call with a ToolResult marked as an error, not a JSON-RPC error, using only the tool's
 * name. It defines the same function as tool_handlers.cpp, so one binary can link only one of
 * them.
 */
#include "server/mcp/tool_handlers_stand_in.h"

#include <string>

#include "engine/agents/agent_tool.h"

namespace vesk::server {

base::Async<ToolCallAnswer> handle_tool_call(std::shared_ptr<RelayState>, std::size_t tool, base::json::Value,
                                             McpRequestContext) {
  co_return ToolResult{"VESK cannot run " + std::string(engine::agent_tool_name(tool)) +
                           " yet: this build does not carry tool calls to the app.",
                       true};
}

}  // namespace vesk::server
