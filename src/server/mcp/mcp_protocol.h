#pragma once
// What the MCP server says of itself and how it shapes the answers it gives
// to tool calls.

#include <expected>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace vesk::server {

inline constexpr std::string_view mcp_server_name = "vesk";
inline constexpr std::string_view mcp_server_version = "0.3.0";
inline constexpr std::string_view mcp_protocol_version = "2026-07-28";

// The instructions given to the agent at the start of a session.
std::string_view mcp_instructions();

// The protocol version answered to a client that asks for `requested`: the
// same when it is a published version this server speaks, else ours.
std::string_view negotiate_protocol_version(std::string_view requested);

// The one published version whose clients may send JSON-RPC batches; the
// versions after it dropped them.
inline constexpr std::string_view mcp_batch_version = "2025-03-26";

// The initialize result: protocolVersion, capabilities (tools only),
// serverInfo and instructions.
base::json::Value server_info(std::string_view protocol_version = mcp_protocol_version);

// A JSON-RPC error: code and message, no data.
struct JsonRpcError {
  int code = 0;
  std::string message;

  friend bool operator==(const JsonRpcError&, const JsonRpcError&) = default;
};

inline constexpr int json_rpc_parse_error = -32700;
inline constexpr int json_rpc_invalid_request = -32600;
inline constexpr int json_rpc_method_not_found = -32601;
inline constexpr int json_rpc_invalid_params = -32602;

// A tool call's result: one text item, and whether it reports a failure.
struct ToolResult {
  std::string text;
  bool is_error = false;

  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

using ToolCallAnswer = std::expected<ToolResult, JsonRpcError>;

// {"content":[{"type":"text","text":…}],"isError":…}
base::json::Value tool_result_value(const ToolResult& result);

// Arguments that did not read become a tool result the agent can act on;
// every other error stays a JSON-RPC error.
ToolCallAnswer params_error_to_tool_result(JsonRpcError error);

}  // namespace vesk::server
