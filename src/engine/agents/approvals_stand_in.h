#pragma once
// STAND-IN for agent approvals until they land: no agent can ask for one on
// this build, so there is never a pending request to close.

#include "engine/state/engine_state.h"

namespace vesk::engine {

// Answers every pending approval as closed (code 3), ending each agent's wait.
void close_all_approvals(const EngineContext& engine);

}  // namespace vesk::engine
