#pragma once
// Where a tool call goes: the app over a checked link, this process's own
// engine while the app is closed, or nowhere, with the reason as the result.

#include <variant>

#include "engine/state/engine_state.h"
#include "server/mcp/mcp_protocol.h"
#include "server/mcp/relay_link.h"

namespace vesk::server {

namespace route {
struct Remote {
  RelayLink link;  // answered a ping during this call
};
struct Local {
  engine::EngineContext engine;
};
struct Failed {
  ToolResult result;  // always marked as an error
};
}  // namespace route

using CallRoute = std::variant<route::Remote, route::Local, route::Failed>;

}  // namespace vesk::server
