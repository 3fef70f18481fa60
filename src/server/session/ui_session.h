#pragma once  // Notes on this area: docs/server/session.md
// One UI socket session: the only reader and writer of one "/ws" socket.
// Every text frame is served as a request of its own, side by side with the
// others; replies and push frames go out one frame at a time until the
// socket closes or a write fails, and then the session cancels and waits
// for every request it started.

#include <memory>
#include <optional>

#include "base/async/async.h"
#include "server/http/server_state.h"
#include "server/http/web_socket.h"
#include "server/session/ui_dispatcher.h"
#include "server/session/ui_event_fan_out.h"

namespace vesk::server {

// With the server's own dispatcher.
base::Async<void> run_ui_session(WebSocket socket, ServerState state);

base::Async<void> run_ui_session(WebSocket socket, ServerState state, std::shared_ptr<const UiDispatcher> dispatcher);

// With receivers subscribed beforehand (tests that publish on channels of
// their own); none: the engine's, when the state has an engine.
base::Async<void> run_ui_session(WebSocket socket, ServerState state, std::shared_ptr<const UiDispatcher> dispatcher,
                                 std::optional<UiEventSources> sources);

}  // namespace vesk::server
