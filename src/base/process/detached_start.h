#pragma once
// Starting a program that outlives its starter: a background service the
// caller never waits for.

#include <expected>
#include <system_error>

#include "base/process/child_process.h"

namespace vesk::base {

// Starts `command` detached: its standard streams on the null device
// (`out` and `err` are not read), a process group of its own, no other
// descriptor of this process (not even one that lacks close-on-exec, such as
// a lock file's or a listening socket's), signals at their defaults. The
// program is started by a short-lived middle process that is reaped at once,
// so it is never this process's child: nothing kills it when the caller
// goes, and its end leaves no zombie here. Fails with the system's error
// when it could not be started (the program missing, not executable, ...).
std::expected<void, std::error_code> start_detached(const ChildCommand& command);

}  // namespace vesk::base
