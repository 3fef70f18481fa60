/*
 * Waits by handing the duration to the async runtime's own sleep.
 */
#include "engine/store/clock.h"

#include "base/async/sleep.h"

namespace vesk::engine {

base::Async<void> RuntimeClock::sleep(std::chrono::steady_clock::duration duration) {
  return base::sleep_for(duration);
}

}  // namespace vesk::engine
