#pragma once
// Mutual exclusion between tasks, held across awaits (unlike a plain mutex,
// which must never be). Lockers are served first in, first out.

#include <optional>

#include "base/async/async.h"
#include "base/async/semaphore.h"

namespace vesk::base {

class AsyncMutex {
 public:
  // Holds the lock; dropping it unlocks.
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) noexcept = default;

   private:
    friend class AsyncMutex;
    explicit Guard(SemaphorePermit permit) : permit_(std::move(permit)) {}
    SemaphorePermit permit_;
  };

  AsyncMutex() : permits_(1) {}

  Async<Guard> lock() const;
  std::optional<Guard> try_lock() const;

 private:
  Semaphore permits_;
};

}  // namespace vesk::base
