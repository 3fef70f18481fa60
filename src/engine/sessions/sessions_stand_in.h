#pragma once
// STAND-IN for the connection watchdog until it lands: it only wakes.

#include <chrono>

#include "base/async/async.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// Wakes every `period` until its engine handle is the only one left.
base::Async<void> run_connection_watchdog(EngineContext engine, std::chrono::steady_clock::duration period);

}  // namespace vesk::engine
