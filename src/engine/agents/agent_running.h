#pragma once  // Notes on this area: docs/engine/agents.md
// The agents' runs while they run, so that what ends an agent's right to run
// them stops them on the server: the owner's change of a connection's access
// to a level at which a run could not have started as it did, and the end of
// the agent's session (a disconnect included), however the call that started
// the run has fared since.

#include <cstdint>
#include <string_view>

#include "engine/agents/agent_hub.h"
#include "engine/agents/agent_levels.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// Notes the run of job `job`. A session that has already ended has its run
// stopped at once.
void enter_running_statement(const EngineContext& engine, std::uint64_t job, RunningAgentStatement statement);

// Takes the run out once its call has read its end: whether the owner's
// access change stopped it.
bool leave_running_statement(AgentHub& hub, std::uint64_t job);

// Stops every run on the connection that may not go on at `access`.
void stop_statements_at_access(const EngineContext& engine, std::string_view connection_id, AgentAccess access);

// Stops every run of the agent session.
void stop_statements_of_session(const EngineContext& engine, std::string_view session_id);

}  // namespace vesk::engine
