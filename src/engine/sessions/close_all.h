#pragma once

#include "base/async/async.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// Ends every connection of the engine: the last session saved first (so
// what is open now is remembered as seen now), the current databases
// forgotten, every state Closed and every handle released; returns once the
// core answered each close. Failures of the core are ignored.
base::Async<void> close_all_connections(EngineContext engine);

}  // namespace vesk::engine
