#pragma once
// The handler behind every tool of the catalog: the arguments read into the
// tool's record, then the common call path. Arguments that do not read end
// the call with an invalid-params error and reach nothing.

#include <cstddef>
#include <memory>

#include "base/async/async.h"
#include "base/json/value.h"
#include "server/mcp/mcp_protocol.h"
#include "server/mcp/mcp_request_context.h"
#include "server/mcp/relay_state.h"

namespace vesk::server {

// `tool` is the agent tool variant; `arguments` the call's object (an empty
// one when it gave none).
base::Async<ToolCallAnswer> handle_tool_call(std::shared_ptr<RelayState> state, std::size_t tool,
                                             base::json::Value arguments, McpRequestContext context);

}  // namespace vesk::server
