#include "engine/connection_import/private_copy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>

#include "base/fs/unique_fd.h"
#include "base/fs/write_all.h"
#include "engine/connection_import/open_file_nofollow.h"

namespace vesk::engine::connection_import {
namespace {

constexpr std::size_t kCopyPiece = 8192;
constexpr std::size_t kLogHeaderBytes = 32;
constexpr std::size_t kSaltOffset = 16;

std::error_code last_error() { return {errno, std::system_category()}; }

// Reads up to `size` bytes at the start of the file, going on after short
// reads; fewer only at its end.
std::expected<std::size_t, std::error_code> read_prefix(int fd, unsigned char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return std::unexpected(last_error());
    }
  }
  return done;
}

std::error_code open_failure_error(const OpenFailure& failure) {
  switch (failure.kind) {
    case OpenFailure::Kind::link:
      return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    case OpenFailure::Kind::folder:
      return std::make_error_code(std::errc::is_a_directory);
    case OpenFailure::Kind::not_a_file:
      return std::make_error_code(std::errc::invalid_argument);
    case OpenFailure::Kind::io:
      break;
  }
  return failure.error;
}

}  // namespace

std::expected<FileSnapshot, SnapshotFailure> file_snapshot(const std::filesystem::path& path, bool may_be_missing) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) {
      if (may_be_missing) return FileSnapshot{.present = false};
      return std::unexpected(SnapshotFailure{.missing = true});
    }
    return std::unexpected(SnapshotFailure{.error = last_error()});
  }
  FileSnapshot snapshot;
  snapshot.size = static_cast<std::uint64_t>(status.st_size);
  snapshot.modified_ns = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
  if (may_be_missing && snapshot.size >= kLogHeaderBytes) {
    auto opened = open_file_nofollow(path, true);
    if (!opened) return std::unexpected(SnapshotFailure{.error = open_failure_error(opened.error())});
    std::array<unsigned char, kLogHeaderBytes> header{};
    auto got = read_prefix(opened->fd.get(), header.data(), header.size());
    if (!got) return std::unexpected(SnapshotFailure{.error = got.error()});
    if (*got == kLogHeaderBytes) {
      std::array<unsigned char, 8> salt{};
      std::copy_n(header.begin() + kSaltOffset, salt.size(), salt.begin());
      snapshot.salt = salt;
    }
  }
  return snapshot;
}

std::expected<void, CopyFailure> copy_file_for_import(const std::filesystem::path& source, std::uint64_t count,
                                                      const std::filesystem::path& destination) {
  auto opened = open_file_nofollow(source, false);
  if (!opened) return std::unexpected(CopyFailure{CopyFailure::Kind::open_source, open_failure_error(opened.error())});
  base::UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return std::unexpected(CopyFailure{CopyFailure::Kind::create_destination, last_error()});

  unsigned char buffer[kCopyPiece];
  std::uint64_t left = count;
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, left));
    auto got = read_prefix(opened->fd.get(), buffer, want);
    if (!got) return std::unexpected(CopyFailure{CopyFailure::Kind::io, got.error()});
    if (*got == 0) break;
    if (auto error = base::write_all(out.get(), {reinterpret_cast<const char*>(buffer), *got}))
      return std::unexpected(CopyFailure{CopyFailure::Kind::io, error});
    left -= *got;
    if (*got < want) break;
  }
  if (::close(out.release()) != 0) return std::unexpected(CopyFailure{CopyFailure::Kind::io, last_error()});
  return {};
}

std::error_code make_private_folder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return last_error();
  // The folder is new, so it is ours; a umask that took bits away is undone,
  // and the check makes sure nothing else stands at the name now.
  const auto checked = [&]() -> std::error_code {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return last_error();
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return last_error();
    if ((status.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return last_error();
    if (::fstat(fd.get(), &status) != 0) return last_error();
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 07777) != 0700)
      return std::make_error_code(std::errc::permission_denied);
    return {};
  }();
  // Only an empty folder goes: whatever stands there now is never touched.
  if (checked) ::rmdir(path.c_str());
  return checked;
}

std::string next_private_folder_name() {
  static std::atomic<std::uint64_t> counter{0};
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  return "vesk-import-" + std::to_string(::getpid()) + "-" + std::to_string(nanos) + "-" +
         std::to_string(counter.fetch_add(1));
}

void remove_private_folder(const std::filesystem::path& path) noexcept {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void sweep_stale_private_folders(const std::filesystem::path& parent) noexcept {
  constexpr std::string_view prefix = "vesk-import-";
  std::error_code error;
  std::filesystem::directory_iterator it(parent, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const char* digits = name.data() + prefix.size();
    pid_t pid = 0;
    const auto [end, failed] = std::from_chars(digits, name.data() + name.size(), pid);
    if (failed != std::errc() || end == digits || *end != '-' || pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // its process still runs, or is not ours to judge
    struct stat status {};
    if (::lstat(it->path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) continue;
    remove_private_folder(it->path());
  }
}

}  // namespace vesk::engine::connection_import
