/*
 * Polls the engine's use count between sleeps; its own handle keeps the engine alive until the
 * next wake.
 */
#include "engine/sessions/sessions_stand_in.h"

#include "base/async/sleep.h"

namespace vesk::engine {

base::Async<void> run_connection_watchdog(EngineContext engine, std::chrono::steady_clock::duration period) {
  for (;;) {
    co_await base::sleep_for(period);
    if (engine.use_count() == 1) co_return;
  }
}

}  // namespace vesk::engine
