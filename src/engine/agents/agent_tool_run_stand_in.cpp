/*
 * Answers every agent tool call with a fixed reply that names the tool and says it cannot run, and
 * ends sessions without doing anything.
 */
#include "engine/agents/agent_tool_run_stand_in.h"

namespace vesk::engine {

base::Async<AgentToolReply> run_agent_tool(AgentTool tool, EngineContext, AgentSession, WriteStartedNotice) {
  co_return AgentToolReply{"VESK cannot run " + std::string(agent_tool_name(tool.index())) +
                               " yet: agent tools are not available in this build.",
                           true};
}

base::Async<void> end_agent_session(EngineContext, std::string) { co_return; }

}  // namespace vesk::engine
