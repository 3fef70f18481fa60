#pragma once

#include <chrono>

#include "base/async/async.h"

namespace vesk::engine {

// The engine's clock: how long-running work waits. Tests put a clock of
// their own in its place to pass time at will.
class Clock {
 public:
  virtual ~Clock() = default;
  // Completes after `duration`; cancelling the awaiting task ends it at once.
  virtual base::Async<void> sleep(std::chrono::steady_clock::duration duration) = 0;
};

// The runtime's timer.
class RuntimeClock final : public Clock {
 public:
  base::Async<void> sleep(std::chrono::steady_clock::duration duration) override;
};

}  // namespace vesk::engine
