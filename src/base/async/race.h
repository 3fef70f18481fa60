#pragma once
// Racing two awaitables: both run (in the awaiting task, sharing its cancel
// scope) until the first ends; the other is cancelled and awaited before the
// race completes, so nothing of the loser runs on afterwards. The winner's
// exception, if it ended with one, is rethrown.

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/async/async.h"

namespace vesk::base {

template <class T>
using RaceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

namespace detail {

// Index (0 or 1) of the branch that ended first.
Async<std::size_t> race_erased(Async<void> first, Async<void> second);

template <class T>
Async<void> store_race_value(std::optional<RaceValue<T>>& out, Async<T> work) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(work);
    out.emplace();
  } else {
    out.emplace(co_await std::move(work));
  }
}

}  // namespace detail

// The value of whichever of `a` and `b` ended first, as variant index 0 or 1.
// GCC 12 takes the moved result variant's inactive alternative for read
// when it lays out the coroutine frame.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <class A, class B>
Async<std::variant<RaceValue<A>, RaceValue<B>>> race(Async<A> a, Async<B> b) {
  std::optional<RaceValue<A>> first;
  std::optional<RaceValue<B>> second;
  const std::size_t winner = co_await detail::race_erased(detail::store_race_value<A>(first, std::move(a)),
                                                          detail::store_race_value<B>(second, std::move(b)));
  if (winner == 0) co_return std::variant<RaceValue<A>, RaceValue<B>>(std::in_place_index<0>, std::move(*first));
  co_return std::variant<RaceValue<A>, RaceValue<B>>(std::in_place_index<1>, std::move(*second));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace vesk::base
