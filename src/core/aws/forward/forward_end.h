#pragma once
// The end of an SSM forward: telling why it ended, and what dropping its
// handle does.

#include "base/async/async.h"
#include "core/aws/forward/ssm_forward.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// Waits until the forward ends (its child exits, or the adopted outside
// process is gone) and says why. Never succeeds. The forward must live
// through the watch; apart from reaping the child it is left as it is.
base::Async<VeskError> watch_ssm_forward_end(SsmForward& forward);

// Waits up to 500 ms for the standard-error reader to finish, so that the
// error text the child wrote before its end is complete.
base::Async<void> await_stderr_reader(SsmForward& forward);

// Stops the forward: SIGTERM to the child's process group, readers aborted,
// the session taken out of the app's own sessions file and ended at AWS by a
// clean-up thread, then the child's whole process tree killed (SIGKILL) and
// the child reaped, the rest, and last the port reservation released. Leaves
// the handle empty; never fails, never waits for the `aws` tool to end the
// session (only, briefly, for the killed processes to be gone).
void end_ssm_forward(SsmForward& forward) noexcept;

}  // namespace vesk::core
