/*
 * Works on a folder through an open descriptor, so relative names keep meaning entries of that
 * same folder even when its path is renamed or replaced. Entries are opened without following a
 * link in the last component. Failures come back as errno codes, except in listing and syncing,
 * which report none. Removing a tree recurses through descriptors in the same way.
 */
#include "base/fs/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

namespace vesk::base {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::string fd_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Removes everything inside the folder `dir` (a descriptor it owns), then
// nothing else: the caller removes the folder's own entry.
std::error_code empty_folder(UniqueFd dir) {
  DIR* stream = ::fdopendir(dir.get());
  if (stream == nullptr) return last_error();
  // The stream owns the descriptor from here and closedir closes it, so dir must let go or it
  // would be closed twice. Had fdopendir failed, dir would still close it.
  const int fd = dir.release();
  // Names are gathered before anything is removed, because changing a folder while readdir walks
  // it leaves unspecified which entries are reported.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Only the first error is kept, and the loop goes on, so one stubborn entry does not spare the
  // others.
  std::error_code first;
  for (const std::string& name : names) {
    if (::unlinkat(fd, name.c_str(), 0) == 0) continue;
    // A plain unlinkat refuses a folder with EISDIR on Linux and EPERM under POSIX; other codes
    // are final.
    if (errno != EISDIR && errno != EPERM) {
      if (!first) first = last_error();
      continue;
    }
    // O_NOFOLLOW keeps the recursion inside the tree: an entry swapped for a link since the
    // unlinkat fails to open instead of having its target emptied.
    UniqueFd inner(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::error_code ec = inner ? empty_folder(std::move(inner)) : last_error();
    if (!ec && ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) ec = last_error();
    if (ec && !first) first = ec;
  }
  ::closedir(stream);
  return first;
}

}  // namespace

std::expected<HeldFolder, std::error_code> HeldFolder::open(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  return HeldFolder(std::move(fd));
}

std::expected<HeldFolder, std::error_code> HeldFolder::open_folder(std::string_view name) const {
  const std::string entry(name);
  UniqueFd fd(::openat(fd_.get(), entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  return HeldFolder(std::move(fd));
}

std::expected<std::filesystem::path, std::error_code> HeldFolder::real_path() const {
  std::string buffer(PATH_MAX + 1, '\0');
  const ssize_t n = ::readlink(fd_link(fd_.get()).c_str(), buffer.data(), buffer.size());
  if (n < 0) return std::unexpected(last_error());
  // readlink cuts a long result silently, so a full buffer counts as cut. With a PATH_MAX of 4096
  // the buffer has 4097 bytes: 4096 read is accepted, 4097 is refused.
  if (static_cast<std::size_t>(n) >= buffer.size()) return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  buffer.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(std::move(buffer));
}

std::filesystem::path HeldFolder::path_of(std::string_view name) const {
  // Names the process by number instead of self, so the path means the same folder when another
  // process resolves it. It holds only while this descriptor stays open.
  return std::filesystem::path("/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_.get())) /
         std::string(name);
}

std::expected<UniqueFd, std::error_code> HeldFolder::create_exclusive(std::string_view name, mode_t mode) const {
  const std::string entry(name);
  // O_EXCL fails on an existing name, even a dangling link, so the cleanup below concerns a file
  // made here. With mode 0666 and umask 022 the file starts as 0644 until fchmod.
  UniqueFd fd(::openat(fd_.get(), entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(last_error());
  // The umask may have taken bits away; the mode asked for is the mode kept.
  if (::fchmod(fd.get(), mode) != 0) {
    // Saved first, since closing and unlinking may overwrite errno.
    const std::error_code ec = last_error();
    fd.reset();
    ::unlinkat(fd_.get(), entry.c_str(), 0);
    return std::unexpected(ec);
  }
  return fd;
}

std::expected<UniqueFd, std::error_code> HeldFolder::open_file(std::string_view name, int flags) const {
  const std::string entry(name);
  // No mode is passed, so flags must not contain O_CREAT.
  UniqueFd fd(::openat(fd_.get(), entry.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  return fd;
}

std::expected<struct stat, std::error_code> HeldFolder::status(std::string_view name) const {
  struct stat st {};
  if (::fstatat(fd_.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(last_error());
  }
  return st;
}

std::error_code HeldFolder::make_folder(std::string_view name, mode_t mode) const {
  const std::string entry(name);
  if (::mkdirat(fd_.get(), entry.c_str(), mode) != 0) return last_error();
  // As with files: the umask does not narrow what was asked for.
  if (auto made = open_folder(entry); made) (void)::fchmod(made->fd(), mode);
  // The folder exists by now, so a failure to reopen it or set its mode is not reported.
  return {};
}

std::error_code HeldFolder::rename(std::string_view from, std::string_view to) const {
  if (::renameat(fd_.get(), std::string(from).c_str(), fd_.get(), std::string(to).c_str()) != 0) return last_error();
  return {};
}

std::error_code HeldFolder::remove(std::string_view name) const {
  if (::unlinkat(fd_.get(), std::string(name).c_str(), 0) != 0) return last_error();
  return {};
}

std::error_code HeldFolder::remove_tree(std::string_view name) const {
  const std::string entry(name);
  // A file or link goes here in one step, and a link's target is left alone.
  if (::unlinkat(fd_.get(), entry.c_str(), 0) == 0) return {};
  if (errno != EISDIR && errno != EPERM) return last_error();
  UniqueFd inner(::openat(fd_.get(), entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!inner) return last_error();
  if (std::error_code ec = empty_folder(std::move(inner))) return ec;
  // Fails if an entry was added after the folder was emptied.
  if (::unlinkat(fd_.get(), entry.c_str(), AT_REMOVEDIR) != 0) return last_error();
  return {};
}

std::vector<std::string> HeldFolder::names() const {
  std::vector<std::string> out;
  // Opened anew instead of duplicated: a duplicate shares the read position, so a second listing
  // would start where the first ended.
  UniqueFd dup(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dup) return out;
  DIR* stream = ::fdopendir(dup.get());
  if (stream == nullptr) return out;
  dup.release();
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") out.emplace_back(name);
  }
  ::closedir(stream);
  return out;
}

void HeldFolder::sync() const {
  // Only an interrupted flush is retried; another error ends the loop unreported.
  while (::fsync(fd_.get()) != 0 && errno == EINTR) {
  }
}

}  // namespace vesk::base
