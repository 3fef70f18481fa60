#include "base/fs/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace vesk::base {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::error_code ensure_directory(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return last_error();
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

}  // namespace

std::expected<UniqueFd, std::error_code> create_exclusive_file(const std::filesystem::path& path, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(last_error());
  // The umask may have taken bits away; the mode asked for is the mode kept.
  if (::fchmod(fd.get(), mode) != 0) {
    const std::error_code ec = last_error();
    fd.reset();
    ::unlink(path.c_str());
    return std::unexpected(ec);
  }
  return fd;
}

std::error_code create_private_directories(const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return std::make_error_code(std::errc::invalid_argument);
  const std::error_code existing = ensure_directory(path);
  if (existing != std::errc::no_such_file_or_directory) return existing;
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (std::error_code ec = create_private_directories(parent, mode)) return ec;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    if (errno != EEXIST) return last_error();
    return ensure_directory(path);  // made meanwhile by someone else: kept as it is
  }
  // Set the mode through a descriptor of the folder just made, so a link
  // swapped in meanwhile cannot redirect it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd || ::fchmod(fd.get(), mode) != 0) return last_error();
  return {};
}

}  // namespace vesk::base
