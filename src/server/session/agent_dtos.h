#pragma once
// The owner's records of agent work, made from the engine's: a request
// waiting for approval and an activity row with what is worked out when it
// is shown (whether its result is still kept, its verb and target). The
// socket's pushes and the agent methods' replies write the same records.

#include "engine/agents/agent_events.h"
#include "engine/state/engine_state.h"
#include "engine/store/agent_rows.h"
#include "server/wire/agent_events.h"
#include "server/wire/agent_replies.h"

namespace vesk::server {

ApprovalDto approval_dto(const engine::AgentApprovalRequest& request);

// Reads the store (the row's connection) and the kept results.
AgentActivityDto agent_activity_dto(const engine::EngineState& engine, const engine::AgentActivityEntry& row);

}  // namespace vesk::server
