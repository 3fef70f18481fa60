#pragma once
// The thirteen tools the MCP server offers: each tool's fixed description,
// annotations and input schema, and the handler its calls run through. Built
// once at start and only read afterwards.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "base/json/value.h"
#include "server/mcp/mcp_protocol.h"
#include "server/mcp/mcp_request_context.h"
#include "server/mcp/relay_state.h"

namespace vesk::server {

// Runs a call of the tool whose agent tool variant is given, with the
// call's arguments object and its context.
using ToolHandler = base::Async<ToolCallAnswer> (*)(std::shared_ptr<RelayState> state, std::size_t tool,
                                                    base::json::Value arguments, McpRequestContext context);

class ToolCatalog {
 public:
  struct Entry {
    std::string name;
    base::json::Value tool;  // the Tool object tools/list shows
    std::size_t variant = 0;  // the agent tool its calls become
  };

  // Every Tool object, sorted by the bytes of the names.
  std::vector<base::json::Value> list() const;
  // The entry named exactly `name`, or none.
  const Entry* find(std::string_view name) const;
  // Runs a call of `entry`'s tool; `arguments` null counts as an empty object.
  base::Async<ToolCallAnswer> call(const Entry& entry, base::json::Value arguments, McpRequestContext context) const;

 private:
  friend ToolCatalog build_tool_catalog(std::shared_ptr<RelayState> state, ToolHandler handler);

  std::shared_ptr<RelayState> state_;
  ToolHandler handler_ = nullptr;
  std::vector<Entry> entries_;  // in building order
};

// The catalog whose calls go through the relay's tool handlers.
ToolCatalog build_tool_catalog(std::shared_ptr<RelayState> state);
ToolCatalog build_tool_catalog(std::shared_ptr<RelayState> state, ToolHandler handler);

}  // namespace vesk::server
