#include "base/fs/read_whole_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace vesk::base {

namespace {

std::expected<std::string, std::error_code> read_from(int fd) {
  const auto failure = [] { return std::unexpected(std::error_code(errno, std::system_category())); };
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

}  // namespace

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return read_from(fd);
}

std::expected<std::string, std::error_code> read_own_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  return read_from(fd);
}

std::expected<std::string, std::error_code> read_owner_file(const std::filesystem::path& path, std::size_t limit) {
  const auto failure = [](int code) { return std::unexpected(std::error_code(code, std::system_category())); };
  const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (opened < 0) return failure(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{opened};
  struct stat st {};
  struct statfs fs {};
  if (::fstat(opened, &st) != 0 || ::fstatfs(opened, &fs) != 0) return failure(errno);
  // Files of /proc and /sys call themselves regular but are made up as they
  // are read, endless or blocking included.
  if (!S_ISREG(st.st_mode) || fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC) return failure(EINVAL);
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > limit) return failure(EFBIG);
  std::string content;
  content.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit) + 1);
  char buffer[16384];
  // One byte past the limit tells a file that grew since the look above.
  while (content.size() <= limit) {
    const std::size_t room = std::min(sizeof buffer, limit + 1 - content.size());
    const ssize_t n = ::read(opened, buffer, room);
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return content;
    } else if (errno != EINTR) {
      return failure(errno);
    }
  }
  return failure(EFBIG);
}

}  // namespace vesk::base
