#pragma once
// Saved connections also change outside the UI server (the "connection"
// command writes the same "vesk.db"). The watcher reads them every period
// and, when they differ from its last reading, refreshes what depends on
// them and announces "connections". A connection whose row is gone (one the
// last reading listed, or one the app holds open) is ended as a forced
// removal ends it: its handles, sessions, tabs and drafts.

#include <chrono>

#include "base/async/async.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// Ends once it holds the last reference to the engine. The first reading
// only sets the baseline; a failed reading is skipped and the next one is
// compared with the last that succeeded.
base::Async<void> watch_saved_connections(EngineContext engine, std::chrono::steady_clock::duration period);

}  // namespace vesk::engine
