#pragma once
// Deadlines: an awaitable raced against a timer.

#include <chrono>
#include <expected>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/async/async.h"
#include "base/async/race.h"
#include "base/async/sleep.h"

namespace vesk::base {

// The time limit passed before the work ended.
struct Elapsed {};

template <class T>
using TimeoutResult = std::expected<T, Elapsed>;

// `work`'s result, or Elapsed when `limit` passes first; the work is then
// cancelled and has stopped by the time this returns.
template <class T>
Async<TimeoutResult<T>> with_timeout(std::chrono::steady_clock::duration limit, Async<T> work) {
  auto outcome = co_await race(std::move(work), sleep_for(limit));
  if (outcome.index() == 1) co_return std::unexpected(Elapsed{});
  if constexpr (std::is_void_v<T>) {
    co_return TimeoutResult<void>();
  } else {
    co_return TimeoutResult<T>(std::move(std::get<0>(outcome)));
  }
}

}  // namespace vesk::base
