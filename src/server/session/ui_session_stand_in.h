#pragma once
// STAND-IN for the UI socket session until it lands: an accepted "/ws"
// socket is closed at once with a close reason that says why.

#include "base/async/async.h"
#include "server/http/server_state.h"
#include "server/http/web_socket.h"

namespace vesk::server {

base::Async<void> run_ui_session(WebSocket socket, ServerState state);

}  // namespace vesk::server
