#pragma once
// The agent tool call record, read by its "tool" tag: unknown keys are
// ignored, a key given twice anywhere in the call refuses it, and unsigned
// 32-bit fields take whole numbers from 0 to 4,294,967,295.

#include <expected>
#include <string>

#include "base/json/value.h"
#include "engine/agents/agent_tool.h"

namespace vesk::server {

// The tool call, or the reader's account of the fault.
std::expected<engine::AgentTool, std::string> read_agent_tool(base::json::Value value);

}  // namespace vesk::server
