/*
 * Answers what this build cannot carry out: a tool call is written down as a failed activity and
 * gets an error reply, while staging returns only its refusal text.
 */
#include "engine/agents/agent_run_tools_stand_in.h"

#include "base/runtime/run_blocking.h"
#include "engine/agents/agent_activity.h"

namespace vesk::engine {

base::Async<AgentToolReply> run_later_agent_tool(EngineContext engine, AgentSession session, AgentTool tool,
                                                 WriteStartedNotice) {
  const std::string name(agent_tool_name(tool.index()));
  // Holds copies of the engine, session and name, since it is handed over to run on the blocking
  // pool.
  auto refuse = [engine, session, name] {
    ActivityHandle activity = start_agent_activity(engine, session, name, ActivityTarget::none(), "", "", "failed");
    return activity.fail("failed", "VESK cannot run " + name + " on this build yet.");
  };
  co_return co_await base::run_blocking(std::move(refuse));
}

base::Async<std::variant<StagedEditCounts, std::string>> stage_agent_edits(EngineContext, const OpenedTarget&,
                                                                           core::TableRef, std::vector<StageEdit>) {
  co_return std::string("VESK cannot stage edits for agents on this build yet.");
}

}  // namespace vesk::engine
