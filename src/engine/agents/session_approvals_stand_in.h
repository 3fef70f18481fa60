#pragma once
// STAND-IN for the approvals of one agent session until agent approvals
// land: no agent can ask for an approval on this build, so ending a session
// has no request to close and no granted approval to drop.

#include <string_view>

#include "engine/state/engine_state.h"

namespace vesk::engine {

// Closes the session's pending requests, drops what it was granted for the
// rest of the session, and closes its later requests at once.
void close_session_requests(const EngineContext& engine, std::string_view session_id);

}  // namespace vesk::engine
