/*
 * Repeats fsync after EINTR and returns any other errno as an error.
 */
#include "base/fs/sync_file.h"

#include <unistd.h>

#include <cerrno>

namespace vesk::base {

std::error_code sync_file(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return {errno, std::system_category()};
  }
  return {};
}

}  // namespace vesk::base
