#pragma once
// The process's file-creation mask, read without changing it: umask() is the
// only call that returns the mask, and it sets a new one for every thread at
// once, so a file created meanwhile by another thread would get the wrong
// permissions.

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace vesk::base {

// The "Umask:" line of a /proc/<pid>/status text (octal); none when the text
// holds no such line or its value is not an octal mask.
std::optional<mode_t> umask_from_status(std::string_view status);

// The mask of this process from /proc/self/status; none when that file
// cannot be read (no /proc) or shows no mask (kernels before 4.7).
// Blocking: call it from the blocking pool.
std::optional<mode_t> process_umask();

}  // namespace vesk::base
