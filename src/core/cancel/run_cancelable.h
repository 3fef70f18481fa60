#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

#include "base/async/async.h"
#include "base/async/cancel_handle.h"
#include "core/cancel/cancelable_connection.h"
#include "core/driver/db_result.h"
#include "core/error/db_error_mapping.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// The pauses between attempts to stop a cancelled call, and when to give up.
struct CancelSchedule {
  std::chrono::steady_clock::duration first_pause = std::chrono::milliseconds(100);
  std::chrono::steady_clock::duration longest_pause = std::chrono::seconds(1);
  std::chrono::steady_clock::duration give_up_after = std::chrono::seconds(10);
};

// Kind Cancelled, "Stopped".
VeskError stopped_error();

namespace cancel_detail {

enum class RaceEnd { CallEnded, GaveUp };

// Races `call` against the cancel of `handle`: once cancelled, asks `target`
// to stop the call again and again (pauses doubling up to the longest) until
// the call ends, or gives up, sets `abandoned` and drops the call.
base::Async<RaceEnd> race_call_against_cancel(base::CancelHandle handle, SharedCancelTarget target,
                                              std::atomic<bool>& abandoned, base::Async<void> call,
                                              CancelSchedule schedule);

VeskError given_up_error();
VeskError as_cancelled_if(const base::CancelHandle& handle, VeskError error);

template <class T>
base::Async<void> keep_outcome(std::optional<DbResult<T>>& out, base::Async<DbResult<T>> call) {
  out.emplace(co_await std::move(call));
}

}  // namespace cancel_detail

// One database call on `connection`, stoppable by the connection's cancel
// handle. Without a handle the call just runs (its error mapped). A handle
// already cancelled fails "Stopped" without starting the call. Otherwise a
// call that ends first gives its result, even after a cancel; its error
// becomes "Stopped" when a cancel came meanwhile. A database that does not
// give the call up within the schedule's limit leaves the connection
// abandoned (closed on release) and the answer "Stopped" with a detail.
template <class C, class T>
base::Async<Result<T>> run_cancelable_started(CancelableConnection<C>& connection, base::Async<DbResult<T>> call,
                                              CancelSchedule schedule = {});

template <class C, class T>
base::Async<Result<T>> run_cancelable(CancelableConnection<C>& connection, base::Async<DbResult<T>> call,
                                      CancelSchedule schedule = {}) {
  if (connection.cancel_handle && connection.cancel_handle->is_cancelled()) co_return fail(stopped_error());
  co_return co_await run_cancelable_started(connection, std::move(call), schedule);
}

// One database call on a session that `target` can stop, raced against
// `handle` as `run_cancelable_started` races it; a database that does not
// give the call up sets `abandoned`.
template <class T>
base::Async<Result<T>> run_stoppable(std::optional<base::CancelHandle> handle, SharedCancelTarget target,
                                     std::atomic<bool>& abandoned, base::Async<DbResult<T>> call,
                                     CancelSchedule schedule = {});

// As `run_cancelable`, for a call that finishes a statement already sent: a
// cancel that came before it still stops the statement.
template <class C, class T>
base::Async<Result<T>> run_cancelable_started(CancelableConnection<C>& connection, base::Async<DbResult<T>> call,
                                              CancelSchedule schedule) {
  co_return co_await run_stoppable(connection.cancel_handle, connection.cancel_target, connection.abandoned,
                                   std::move(call), schedule);
}

template <class T>
base::Async<Result<T>> run_stoppable(std::optional<base::CancelHandle> handle, SharedCancelTarget target,
                                     std::atomic<bool>& abandoned, base::Async<DbResult<T>> call,
                                     CancelSchedule schedule) {
  const auto finish = [](DbResult<T> outcome, const std::optional<base::CancelHandle>& handle) -> Result<T> {
    if (outcome) {
      if constexpr (std::is_void_v<T>) {
        return Result<T>();
      } else {
        return std::move(*outcome);
      }
    }
    VeskError mapped = map_db_error(std::move(outcome.error()));
    if (handle) mapped = cancel_detail::as_cancelled_if(*handle, std::move(mapped));
    return fail(std::move(mapped));
  };
  if (!handle) co_return finish(co_await std::move(call), std::nullopt);
  std::optional<DbResult<T>> outcome;
  const auto end = co_await cancel_detail::race_call_against_cancel(
      *handle, std::move(target), abandoned, cancel_detail::keep_outcome<T>(outcome, std::move(call)), schedule);
  if (end == cancel_detail::RaceEnd::GaveUp || !outcome) co_return fail(cancel_detail::given_up_error());
  co_return finish(std::move(*outcome), handle);
}

}  // namespace vesk::core
