#pragma once
// STAND-IN for the agent socket session until it lands: an accepted
// "/agent" socket is closed at once with a close reason that says why.

#include "base/async/async.h"
#include "engine/state/engine_state.h"
#include "server/http/web_socket.h"

namespace vesk::server {

base::Async<void> run_agent_session(WebSocket socket, engine::EngineContext engine);

}  // namespace vesk::server
