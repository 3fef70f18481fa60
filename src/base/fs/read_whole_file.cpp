#include "base/fs/read_whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vesk::base {

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  const auto failure = [] { return std::unexpected(std::error_code(errno, std::system_category())); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure();
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const auto error = failure();
      ::close(fd);
      return error;
    }
  }
  ::close(fd);
  return content;
}

}  // namespace vesk::base
