#pragma once
// Awaiting the end of a child that runs on its own (a long-lived helper such
// as a port forward), without a thread blocked in waitpid.

#include <expected>
#include <system_error>

#include "base/async/async.h"
#include "base/process/child_process.h"

namespace vesk::base {

// Waits until `child` ends and reaps it. The child must outlive the wait.
// Cancelling the wait leaves the child running. A child already reaped
// answers no_child_process at once.
Async<std::expected<ExitStatus, std::error_code>> wait_for_exit(ChildProcess& child);

// Waits until `child` ends and gives how, without reaping it: the ended
// child keeps its pid, so its process group can still be killed safely
// (`ChildProcess::kill_group`) before it is reaped (`ChildProcess::wait`).
// Cancelling the wait leaves the child running.
Async<std::expected<ExitStatus, std::error_code>> wait_for_end_unreaped(ChildProcess& child);

}  // namespace vesk::base
