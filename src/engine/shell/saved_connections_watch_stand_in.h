#pragma once
// STAND-IN for the saved-connection watcher until the shell state lands:
// there is no list to refresh yet, so it only keeps its period.

#include <chrono>

#include "base/async/async.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

base::Async<void> watch_saved_connections(EngineContext engine, std::chrono::steady_clock::duration period);

}  // namespace vesk::engine
