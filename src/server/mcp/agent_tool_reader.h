#pragma once
// STAND-IN for the agent tools' own reader until they land: the call record
// read by its "tool" tag through the params engine, unknown keys ignored.

#include <expected>
#include <string>

#include "base/json/value.h"
#include "engine/agents/agent_tool.h"

namespace vesk::server {

// The tool call, or the reader's account of the fault.
std::expected<engine::AgentTool, std::string> read_agent_tool(base::json::Value value);

}  // namespace vesk::server
