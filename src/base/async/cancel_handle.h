#pragma once
// The cancel record of one run: that a cancel was requested, and that the
// run has finished. A shared record: copies share it, and it lives as long as
// its last holder. Every operation may be called from any thread.

#include <functional>
#include <memory>
#include <optional>

#include "base/async/async.h"
#include "base/async/race.h"

namespace vesk::base {

class CancelHandle;

namespace detail {
// True when the handle was cancelled before the work ended.
Async<bool> run_until_cancelled(CancelHandle handle, Async<void> work);
}  // namespace detail

class CancelHandle {
 public:
  // A handle neither cancelled nor finished.
  CancelHandle();

  // Requests the cancel and wakes every task in `cancelled`. Later calls
  // change nothing.
  void cancel() const;
  bool is_cancelled() const;
  // Completes once a cancel was requested, at once if it already was. Never
  // completes otherwise, so it is always raced against other work.
  Async<void> cancelled() const;

  // Marks the run finished and wakes every task in `wait`. Later calls change
  // nothing.
  void finish() const;
  // Completes once the run has finished, at once if it already has. Callers
  // put their own time limit around it.
  Async<void> wait() const;

  friend bool operator==(const CancelHandle& a, const CancelHandle& b) { return a.state_ == b.state_; }

 private:
  struct State;
  std::shared_ptr<State> state_;

  friend Async<bool> detail::run_until_cancelled(CancelHandle handle, Async<void> work);
  friend Async<bool> run_answering_cancel(CancelHandle handle, Async<void> work,
                                          std::function<Async<void>()> answer);
};

// Runs `work` with `handle` as the current cancel handle of everything it
// awaits; its result is `work`'s. Tasks spawned from inside do not inherit
// the handle.
template <class T>
Async<T> with_cancel_scope(CancelHandle handle, Async<T> work);

// A copy of the innermost enclosing scope's handle; none outside any scope.
Async<std::optional<CancelHandle>> current_cancel_handle();

// `work`'s result, or none when `handle` is cancelled first; the work is
// then cancelled and has stopped by the time this returns. A handle already
// cancelled gives none without starting the work. Costs far less than a race
// against `handle.cancelled()`, which starts a second task every time.
template <class T>
Async<std::optional<RaceValue<T>>> until_cancelled(CancelHandle handle, Async<T> work);

// Runs `work` in the awaiting task. Should `handle` be cancelled before the
// work ends, `answer()` starts as a task of its own while the work goes on,
// and if that task ends first the work is cut short. True when cut short.
// Either way the work has stopped by the time this returns, and so has the
// answer. While no cancel comes this costs what `until_cancelled` costs,
// where a race of the work against an answer that first waits for the
// cancel starts a second child every time.
Async<bool> run_answering_cancel(CancelHandle handle, Async<void> work, std::function<Async<void>()> answer);

namespace detail {

Async<void> run_in_cancel_scope(CancelHandle handle, Async<void> work);

template <class T>
Async<void> store_result(std::optional<T>& out, Async<T> work) {
  out.emplace(co_await std::move(work));
}

}  // namespace detail

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <class T>
Async<std::optional<RaceValue<T>>> until_cancelled(CancelHandle handle, Async<T> work) {
  std::optional<RaceValue<T>> value;
  const bool cancelled =
      co_await detail::run_until_cancelled(std::move(handle), detail::store_race_value<T>(value, std::move(work)));
  if (cancelled) co_return std::nullopt;
  co_return std::move(value);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

template <class T>
Async<T> with_cancel_scope(CancelHandle handle, Async<T> work) {
  if constexpr (std::is_void_v<T>) {
    co_await detail::run_in_cancel_scope(std::move(handle), std::move(work));
  } else {
    std::optional<T> result;
    co_await detail::run_in_cancel_scope(std::move(handle), detail::store_result(result, std::move(work)));
    co_return std::move(*result);
  }
}

}  // namespace vesk::base
