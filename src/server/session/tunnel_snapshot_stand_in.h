#pragma once
// STAND-IN for the tunnel service's list until the tunnel command lands:
// there is no service to ask, so every snapshot fails and the sessions'
// ticker sends nothing. The tunnel-command work replaces this file.

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "server/wire/tunnel_replies.h"

namespace vesk::server {

base::Async<core::Result<TunnelSnapshotResult>> tunnel_snapshot(engine::EngineContext engine);

}  // namespace vesk::server
