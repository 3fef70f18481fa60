#include "core/cancel/run_cancelable.h"

#include <algorithm>

#include "base/async/race.h"
#include "base/async/sleep.h"

namespace vesk::core {

VeskError stopped_error() { return VeskError(ErrorKind::Cancelled, "Stopped"); }

namespace cancel_detail {

namespace {

// Waits for the cancel, then keeps asking the database to stop; ends only
// by giving up.
base::Async<void> ask_until_given_up(base::CancelHandle handle, SharedCancelTarget target, CancelSchedule schedule) {
  co_await handle.cancelled();
  const auto start = std::chrono::steady_clock::now();
  auto pause = schedule.first_pause;
  // The time is looked at only between attempts, so an attempt that hangs
  // (each is bounded on its own) can push the give-up past the limit.
  while (std::chrono::steady_clock::now() - start < schedule.give_up_after) {
    co_await target->cancel();
    co_await base::sleep_for(pause);
    pause = std::min(pause * 2, schedule.longest_pause);
  }
}

}  // namespace

base::Async<RaceEnd> race_call_against_cancel(base::CancelHandle handle, SharedCancelTarget target,
                                              std::atomic<bool>& abandoned, base::Async<void> call,
                                              CancelSchedule schedule) {
  auto winner = co_await base::race(std::move(call), ask_until_given_up(std::move(handle), std::move(target), schedule));
  if (winner.index() == 0) co_return RaceEnd::CallEnded;
  abandoned.store(true, std::memory_order_seq_cst);
  co_return RaceEnd::GaveUp;
}

VeskError given_up_error() {
  return std::move(stopped_error()).with_detail("The database did not answer the cancel, so the connection was closed.");
}

VeskError as_cancelled_if(const base::CancelHandle& handle, VeskError error) {
  if (!handle.is_cancelled() || error.kind == ErrorKind::Cancelled) return error;
  // The call failed because of the cancel: what the owner asked for, said
  // plainly; the database's own words stay in the other fields.
  error.kind = ErrorKind::Cancelled;
  error.message = "Stopped";
  return error;
}

}  // namespace cancel_detail

}  // namespace vesk::core
