#pragma once
// STAND-IN for the agent tools that run SQL, stage edits and read saved
// queries, history and connections, until they land: each call leaves its
// activity row and replies with an error that says this build cannot run
// the tool yet.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/table_ref.h"
#include "engine/agents/agent_session.h"
#include "engine/agents/agent_target.h"
#include "engine/agents/agent_tool.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// Every tool but list_objects, describe_table and stage_edits.
base::Async<AgentToolReply> run_later_agent_tool(EngineContext engine, AgentSession session, AgentTool tool,
                                                 WriteStartedNotice started);

// What staging added: rows updated, new rows, rows marked for deletion,
// and whether the draft changed at all.
struct StagedEditCounts {
  std::uint64_t updated = 0;
  std::uint64_t inserted = 0;
  std::uint64_t deleted = 0;
  bool draft_changed = false;
};

// The counts, or the text that says why nothing was staged.
base::Async<std::variant<StagedEditCounts, std::string>> stage_agent_edits(EngineContext engine,
                                                                           const OpenedTarget& target,
                                                                           core::TableRef table,
                                                                           std::vector<StageEdit> edits);

}  // namespace vesk::engine
