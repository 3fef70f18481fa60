#pragma once
// Pausing a task. Cancelling the task ends the pause at once.

#include <chrono>

#include "base/async/async.h"

namespace vesk::base {

Async<void> sleep_for(std::chrono::steady_clock::duration duration);
Async<void> sleep_until(std::chrono::steady_clock::time_point deadline);

}  // namespace vesk::base
