/*
 * Locking takes the semaphore's only permit and moves it into a Guard, which keeps it until
 * dropped.
 */
#include "base/async/async_mutex.h"

#include <stdexcept>

namespace vesk::base {

Async<AsyncMutex::Guard> AsyncMutex::lock() const {
  auto permit = co_await permits_.acquire();
  // The mutex's semaphore is never closed.
  if (!permit) throw std::logic_error("async mutex closed");
  co_return Guard(std::move(*permit));
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() const {
  auto permit = permits_.try_acquire();
  // A missing permit is an ordinary result here, not an exception as in lock().
  if (!permit) return std::nullopt;
  return Guard(std::move(*permit));
}

}  // namespace vesk::base
