/*
 * Reads the arguments into an agent tool call before anything else, so a failed read returns a
 * JSON-RPC error while the relay state is still untouched. Only a complete call is handed, with
 * state and context, to run_tool_call and awaited.
 */
#include "server/mcp/tool_handlers.h"

#include <utility>

#include "server/mcp/tool_call_path.h"
#include "server/mcp/tool_params.h"

namespace vesk::server {

base::Async<ToolCallAnswer> handle_tool_call(std::shared_ptr<RelayState> state, std::size_t tool,
                                             base::json::Value arguments, McpRequestContext context) {
  auto call = read_tool_call(tool, std::move(arguments));
  if (!call) {
    co_return std::unexpected(
        JsonRpcError{json_rpc_invalid_params, "failed to deserialize parameters: " + std::move(call.error())});
  }
  auto running = run_tool_call(std::move(state), std::move(context), std::move(*call));
  ToolResult result = co_await std::move(running);
  co_return result;
}

}  // namespace vesk::server
