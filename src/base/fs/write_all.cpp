/*
 * Calls write until the view is empty, dropping what each call took; empty input succeeds without
 * a system call.
 */
#include "base/fs/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace vesk::base {

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vesk::base
