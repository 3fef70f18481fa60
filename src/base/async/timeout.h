#pragma once
// Deadlines: an awaitable cut short when its time limit passes.

#include <chrono>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/async/async.h"
#include "base/async/race.h"
#include "base/async/sleep.h"

namespace vesk::base {

// The time limit passed before the work ended.
struct Elapsed {};

template <class T>
using TimeoutResult = std::expected<T, Elapsed>;

namespace detail {

// Runs `work` as a child of the awaiting task (its cancel scope included)
// and cancels it when `deadline` passes; true when the deadline passed first,
// by which time the work has stopped. Cancelling the awaiting task cancels
// the work.
Async<bool> run_until_deadline(std::chrono::steady_clock::time_point deadline, Async<void> work);

std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::duration limit);

}  // namespace detail

// `work`'s result, or Elapsed when `limit` passes first; the work is then
// cancelled and has stopped by the time this returns.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <class T>
Async<TimeoutResult<T>> with_timeout(std::chrono::steady_clock::duration limit, Async<T> work) {
  std::optional<RaceValue<T>> value;
  const bool passed = co_await detail::run_until_deadline(detail::deadline_after(limit),
                                                          detail::store_race_value<T>(value, std::move(work)));
  if (passed) co_return std::unexpected(Elapsed{});
  if constexpr (std::is_void_v<T>) {
    co_return TimeoutResult<void>();
  } else {
    co_return TimeoutResult<T>(std::move(*value));
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace vesk::base
