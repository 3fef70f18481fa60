#pragma once

#include <chrono>

#include "base/async/async.h"
#include "base/async/mpsc_channel.h"
#include "core/run/run_event.h"

namespace vesk::core {

// Completes once nobody receives the run's events any more. The channel
// offers no wait for its receiver going away, so this looks every
// `check_every`; it is only ever raced against work that is running anyway.
base::Async<void> wait_listener_gone(const base::UnboundedSender<RunEvent>& events,
                                     std::chrono::milliseconds check_every);

// Completes once the run is cancelled or its listener is gone; cancels the
// handle in the second case, so both look alike from then on.
base::Async<void> wait_run_stop(const base::CancelHandle& cancel, const base::UnboundedSender<RunEvent>& events,
                                std::chrono::milliseconds check_every);

// Never completes; for branches of a race that must not end it.
base::Async<void> wait_forever();

}  // namespace vesk::core
