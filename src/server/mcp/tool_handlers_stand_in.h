#pragma once
// STAND-IN for the tool handlers until the relay to the app lands: every
// call of a known tool is answered with an error result that says so.

#include <cstddef>
#include <memory>

#include "base/async/async.h"
#include "base/json/value.h"
#include "server/mcp/mcp_protocol.h"
#include "server/mcp/mcp_request_context.h"
#include "server/mcp/relay_state.h"

namespace vesk::server {

// Runs a call of the tool whose agent tool variant is `tool`; `arguments` is
// the call's object (an empty one when it gave none).
base::Async<ToolCallAnswer> handle_tool_call(std::shared_ptr<RelayState> state, std::size_t tool,
                                             base::json::Value arguments, McpRequestContext context);

}  // namespace vesk::server
