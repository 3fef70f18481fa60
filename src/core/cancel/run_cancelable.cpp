#include "core/cancel/run_cancelable.h"

#include <algorithm>
#include <functional>

#include "base/async/sleep.h"

namespace vesk::core {

VeskError stopped_error() { return VeskError(ErrorKind::Cancelled, "Stopped"); }

namespace cancel_detail {

namespace {

// Asks the database to stop, again and again, until it is time to give up.
base::Async<void> ask_until_given_up(SharedCancelTarget target, CancelSchedule schedule) {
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
  // The asking starts only once a cancel comes, which nearly no call sees.
  std::function<base::Async<void>()> ask = [target = std::move(target), schedule] {
    return ask_until_given_up(target, schedule);
  };
  auto running = base::run_answering_cancel(std::move(handle), std::move(call), std::move(ask));
  const bool given_up = co_await std::move(running);
  if (!given_up) co_return RaceEnd::CallEnded;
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
