#pragma once

#include <cstdint>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/sessions/open_handle.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// Unlocks editing on a handle that opened read-only: a second, writable
// core connection with the same settings, through which writes then go
// until the handle is locked again. A handle that is not locked, or is
// already unlocking or unlocked, only reports its session. An attempt
// overtaken by a relock, a loss or a close never records its connection
// and closes it again. Missing or lost: kind Lost, "That connection is
// closed".
base::Async<core::Result<SessionInfo>> unlock_connection(EngineContext engine, std::uint64_t handle);

}  // namespace vesk::engine
