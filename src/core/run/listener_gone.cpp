/*
 * Waits meant for races, built on the cancel handle and on polling the event channel.
 */
#include "core/run/listener_gone.h"

#include "base/async/cancel_handle.h"
#include "base/async/sleep.h"

namespace vesk::core {

base::Async<void> wait_listener_gone(const base::UnboundedSender<RunEvent>& events,
                                     std::chrono::milliseconds check_every) {
  while (!events.is_closed()) co_await base::sleep_for(check_every);
}

base::Async<void> wait_run_stop(const base::CancelHandle& cancel, const base::UnboundedSender<RunEvent>& events,
                                std::chrono::milliseconds check_every) {
  co_await base::until_cancelled(cancel, wait_listener_gone(events, check_every));
  // Reached in both cases; when the listener left, this is what tells the other holders of the
  // handle.
  cancel.cancel();
}

base::Async<void> wait_forever() {
  // The handle stays in this coroutine's frame and is given to nobody, so nothing can cancel it.
  const base::CancelHandle never;
  co_await never.cancelled();
}

}  // namespace vesk::core
