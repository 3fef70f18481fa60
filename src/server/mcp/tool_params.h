#pragma once
// The arguments of each MCP tool read into its record and turned into the
// agent tool call, the connection and an optional database joined into one
// target text.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "engine/agents/agent_tool.h"

namespace vesk::server {

// `connection`, or `connection` without its trailing slashes, "/" and the
// trimmed database when one is given and not blank.
std::string join_agent_target(std::string connection, const std::optional<std::string>& database);

// The call of the tool whose agent tool variant is `tool`, or the reader's
// account of the first problem: a value of the wrong kind (the first in the
// request) before a missing field (the first in declared order).
std::expected<engine::AgentTool, std::string> read_tool_call(std::size_t tool, base::json::Value arguments);

}  // namespace vesk::server
