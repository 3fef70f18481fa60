#pragma once
// What the MCP server hands a tool call along with its arguments.

#include <functional>
#include <memory>
#include <string_view>

#include "base/async/cancel_handle.h"
#include "base/json/value.h"

namespace vesk::server {

struct McpRequestContext {
  base::json::Value meta;  // the request's "_meta", null when it has none
  // The "clientInfo" the client gave at initialize; null when it gave none.
  std::shared_ptr<const base::json::Value> client_info;
  // Sends a notification to the client; one that cannot be sent is dropped.
  std::function<void(std::string_view method, base::json::Value params)> notify;
  // Fires when the client cancels this request.
  base::CancelHandle cancel;
};

}  // namespace vesk::server
