#pragma once
// The agent tool call record, read by its "tool" tag: unknown keys are
// ignored, a key given twice anywhere in the call refuses it, and unsigned
// 32-bit fields take whole numbers from 0 to 4,294,967,295.

#include <expected>
#include <string>

#include "base/json/value.h"
#include "engine/agents/agent_tool.h"
#include "server/params/params_type.h"

namespace vesk::server {

namespace params {
// One staged edit, tagged by "op"; the MCP tool arguments read it too.
VESK_PARAMS_TYPE(engine::StageEdit);
}  // namespace params

// The tool call, or the reader's account of the fault.
std::expected<engine::AgentTool, std::string> read_agent_tool(base::json::Value value);

}  // namespace vesk::server
