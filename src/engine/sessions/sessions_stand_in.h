#pragma once
// STAND-IN for database sessions until they land: nothing is ever opened on
// this build, so the watchdog has nothing to look after and closing all
// connections has nothing to close.

#include <chrono>

#include "base/async/async.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// Wakes every `period` until its engine handle is the only one left.
base::Async<void> run_connection_watchdog(EngineContext engine, std::chrono::steady_clock::duration period);

base::Async<void> close_all_connections(EngineContext engine);

}  // namespace vesk::engine
