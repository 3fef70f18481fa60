#include "base/fs/read_whole_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace vesk::base {

namespace {

std::expected<std::string, std::error_code> read_from(int fd) {
  const auto failure = [] { return std::unexpected(std::error_code(errno, std::system_category())); };
  // Read into place, sized by the file's own size where it has one (a byte
  // more, so the read that meets the end needs no room of its own): no
  // growing and copying the text step by step. A size past 64 MiB only
  // starts the growth, so a sparse file's claim is never allocated at once.
  constexpr std::size_t largest_hint = std::size_t{64} << 20;
  std::size_t size_hint = 0;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    size_hint = std::min(static_cast<std::size_t>(st.st_size), largest_hint);
  }
  std::string content(size_hint > 0 ? size_hint + 1 : 4096, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == content.size()) content.resize(content.size() * 2);
    const ssize_t n = ::read(fd, content.data() + used, content.size() - used);
    if (n > 0) {
      used += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const auto error = failure();
      ::close(fd);
      return error;
    }
  }
  ::close(fd);
  content.resize(used);
  return content;
}

}  // namespace

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return read_from(fd);
}

std::expected<bool, std::error_code> file_holds(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  const auto answer = [fd](std::expected<bool, std::error_code> result) {
    ::close(fd);
    return result;
  };
  // Read to the end rather than judged by its size: a file of /proc or /sys
  // claims a size its reading does not have.
  char block[16384];
  std::size_t at = 0;
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return answer(std::unexpected(std::error_code(errno, std::system_category())));
    }
    if (n == 0) return answer(at == bytes.size());
    const auto count = static_cast<std::size_t>(n);
    if (count > bytes.size() - at || std::memcmp(block, bytes.data() + at, count) != 0) return answer(false);
    at += count;
  }
}

namespace {

std::expected<std::string, std::error_code> read_bounded(const std::filesystem::path& path, int flags,
                                                         std::size_t limit) {
  const auto failure = [](int code) { return std::unexpected(std::error_code(code, std::system_category())); };
  const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags);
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

}  // namespace

std::expected<std::string, std::error_code> read_owner_file(const std::filesystem::path& path, std::size_t limit) {
  return read_bounded(path, 0, limit);
}

std::expected<std::string, std::error_code> read_own_file(const std::filesystem::path& path) {
  return read_bounded(path, O_NOFOLLOW, data_file_limit);
}

std::expected<std::string, std::error_code> read_data_file(const std::filesystem::path& path) {
  return read_bounded(path, 0, data_file_limit);
}

std::string data_file_failure_text(const std::error_code& error) {
  if (error == std::errc::invalid_argument) return "it is not a regular file";
  if (error == std::errc::file_too_large) return fmt::format("it is larger than {} MiB", data_file_limit >> 20);
  return error.message();
}

}  // namespace vesk::base
