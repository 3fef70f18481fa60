#pragma once

#include <system_error>

namespace vesk::base {

// Flushes the file's content to stable storage (fsync), asking again when a
// signal interrupted the call; the system's error otherwise.
std::error_code sync_file(int fd);

}  // namespace vesk::base
