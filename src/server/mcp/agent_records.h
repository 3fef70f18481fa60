#pragma once
// The records of the agent socket ("/agent"), both directions: the request
// the app reads, the call's params, the reply the MCP side reads back, and
// the writers of the tool call and the started notice. Every reader ignores
// unknown keys and also takes a record's fields as an array in order.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "engine/agents/agent_tool.h"
#include "server/wire/error_dto.h"
#include "server/wire/request_envelope.h"

namespace vesk::server {

// The request as the app reads it straight from the frame's text; a key
// given twice makes it unreadable.
using AgentEnvelope = Envelope;

struct AgentSessionDto {
  std::string id;      // the MCP side's session id
  std::string client;  // the agent client's display name
};

struct AgentCallParams {
  AgentSessionDto session;
  base::json::Value tool;  // read as an AgentTool in a second step
};

// The result of a finished tool call.
struct AgentCallResult {
  std::string text;
  bool is_error = false;
};

// The MCP side's reading of a reply whose id it has matched.
struct RelayReply {
  bool ok = false;
  std::optional<base::json::Value> result;
  std::optional<ErrorDto> error;
};

std::expected<AgentEnvelope, std::string> read_agent_envelope(std::string_view text);
std::expected<AgentCallParams, std::string> read_agent_call_params(base::json::Value params);
std::expected<AgentCallResult, std::string> read_agent_call_result(base::json::Value value);
std::expected<RelayReply, std::string> read_relay_reply(base::json::Value value);
std::expected<ErrorDto, std::string> read_error_dto(base::json::Value value);

// {"text":…,"isError":…}
base::json::Value agent_call_result_value(const AgentCallResult& result);
// {"started":id}
std::string started_notice_text(std::uint64_t request_id);
// The tool call with its tag first and every key of its variant, absent
// optional values as null.
base::json::Value agent_tool_value(const engine::AgentTool& tool);
// {"session":{"id","client"},"tool":…}
base::json::Value agent_call_params_value(const AgentSessionDto& session, const engine::AgentTool& tool);

}  // namespace vesk::server
