#pragma once
// The tunnel list of one UI session: asked for once a second (the first
// time at once) and sent as ("*", "tunnels") only when it differs from the
// last list sent, so an unchanged list costs no frame. A failed snapshot
// sends nothing; the ticker ends when the session's push channel is gone.

#include <functional>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "server/session/session_bell.h"
#include "server/wire/tunnel_replies.h"

namespace vesk::server {

using TunnelSnapshotSource = std::function<base::Async<core::Result<TunnelSnapshotResult>>(engine::EngineContext)>;

// Sleeps on the engine's clock between ticks; a step that runs late skips
// the ticks it missed. `snapshot` is the tunnel service's unless given.
base::Async<void> ui_session_ticker(engine::EngineContext engine, PushSender push, TunnelSnapshotSource snapshot = {});

}  // namespace vesk::server
