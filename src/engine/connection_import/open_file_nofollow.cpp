#include "engine/connection_import/open_file_nofollow.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <cerrno>
#include <string>

namespace vesk::engine::connection_import {

std::expected<OpenedFile, OpenFailure>
open_file_nofollow(const std::filesystem::path &path, bool follow_links) {
  const auto io_failure = [] {
    return std::unexpected(OpenFailure{
        OpenFailure::Kind::io, std::error_code(errno, std::system_category())});
  };
  // The system would open the path cut at its first NUL: another file.
  if (path.native().find('\0') != std::string::npos) {
    return std::unexpected(OpenFailure{
        OpenFailure::Kind::io, std::make_error_code(std::errc::invalid_argument)});
  }
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (!follow_links)
    flags |= O_NOFOLLOW;
  base::UniqueFd fd(::open(path.c_str(), flags, 0666));
  if (!fd) {
    // O_NOFOLLOW reports a final link as ELOOP (EMLINK on some BSDs).
    if (!follow_links && (errno == ELOOP || errno == EMLINK)) {
      return std::unexpected(OpenFailure{OpenFailure::Kind::link, {}});
    }
    return io_failure();
  }
  OpenedFile opened;
  if (::fstat(fd.get(), &opened.status) != 0)
    return io_failure();
  if (S_ISDIR(opened.status.st_mode))
    return std::unexpected(OpenFailure{OpenFailure::Kind::folder, {}});
  if (!S_ISREG(opened.status.st_mode))
    return std::unexpected(OpenFailure{OpenFailure::Kind::not_a_file, {}});
  // The kernel's files under /proc and /sys show as regular files of no
  // size; what they hold is made up on each read, or fails to read.
  struct statfs system {};
  if (::fstatfs(fd.get(), &system) == 0 &&
      (system.f_type == PROC_SUPER_MAGIC || system.f_type == SYSFS_MAGIC))
    return std::unexpected(OpenFailure{OpenFailure::Kind::not_a_file, {}});
  const int status_flags = ::fcntl(fd.get(), F_GETFL);
  if (status_flags < 0 ||
      ::fcntl(fd.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0)
    return io_failure();
  opened.fd = std::move(fd);
  return opened;
}

} // namespace vesk::engine::connection_import
