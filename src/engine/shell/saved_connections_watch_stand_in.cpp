/*
 * Sleeps period after period until it holds the last reference to the engine, then ends.
 */
#include "engine/shell/saved_connections_watch_stand_in.h"

#include "base/async/sleep.h"

namespace vesk::engine {

base::Async<void> watch_saved_connections(EngineContext engine, std::chrono::steady_clock::duration period) {
  while (engine.use_count() > 1) co_await base::sleep_for(period);
}

}  // namespace vesk::engine
