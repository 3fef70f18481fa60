#pragma once

#include <string_view>
#include <system_error>

namespace vesk::base {

// Writes every byte to the descriptor, going on after short writes and
// interruptions; the system's error otherwise.
std::error_code write_all(int fd, std::string_view bytes);

}  // namespace vesk::base
