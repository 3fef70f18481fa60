/*
 * Appends a server's key to the known_hosts file while keeping other writers out.
 * remember_host_key checks the host name, creates the folder, takes the lock, and only then opens
 * the file, looks at its last byte and writes the new line. The lock is held until the function
 * returns, so the end of the file cannot change between that look and the write as long as the
 * other writers take the lock too.
 */
#include "core/ssh/known_hosts_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs/private_files.h"
#include "base/fs/unique_fd.h"
#include "core/ssh/base64.h"
#include "core/ssh/host_key_check.h"
#include "core/ssh/known_hosts.h"
#include "core/ssh/ssh_names.h"

namespace vesk::core {

namespace {

std::mutex& process_writer_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Has to be called right after the failing system call, before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the bytes, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// False for an empty file and on any failure as well. The caller then starts with a newline, which
// at worst leaves an empty line that the parser skips.
bool ends_in_newline(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size <= 0) return false;
  char last = 0;
  return ::pread(fd, &last, 1, info.st_size - 1) == 1 && last == '\n';
}

}  // namespace

KnownHostsWriteLock::KnownHostsWriteLock(std::unique_lock<std::mutex> process_lock, base::UniqueFd lock_file)
    : process_lock_(std::move(process_lock)), lock_file_(std::move(lock_file)) {}

std::expected<KnownHostsWriteLock, std::error_code> KnownHostsWriteLock::acquire(
    const std::filesystem::path& known_hosts_path) {
  // The mutex comes first, so at most one thread of this process waits for the file lock.
  std::unique_lock process_lock(process_writer_mutex());
  std::filesystem::path lock_path = known_hosts_path;
  lock_path += ".lock";
  // O_NOFOLLOW makes the open fail if the lock path is a symbolic link. The lock file is not
  // removed afterwards, so that all writers lock the same file.
  base::UniqueFd lock_file(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, base::kOwnerOnlyFile));
  if (!lock_file) return std::unexpected(last_error());
  while (::flock(lock_file.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  return KnownHostsWriteLock(std::move(process_lock), std::move(lock_file));
}

Result<void> remember_host_key(const std::filesystem::path& known_hosts_path, std::string_view host,
                               std::uint16_t port, const SshPublicKey& key) {
  const auto failed = [] { return fail(VeskError::other("Could not remember this SSH server")); };
  // A name that could end the line or start another is never written.
  if (known_hosts_path.empty() || host.empty() || has_unsafe_ssh_name_character(host)) return failed();
  // Missing folders are made private to the owner, like the data folder itself.
  if (const auto folder = known_hosts_path.parent_path();
      !folder.empty() && base::create_private_directories(folder)) {
    return failed();
  }
  auto lock = KnownHostsWriteLock::acquire(known_hosts_path);
  if (!lock) return failed();

  base::UniqueFd file(::open(known_hosts_path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, base::kOwnerOnlyFile));
  if (!file) return failed();
  // Reduces a certificate to its certified key, the one judge_host_key looks for on the next
  // connection.
  const SshPublicKey recorded = judged_host_key(key);
  std::string text = ends_in_newline(file.get()) ? "" : "\n";
  text += known_hosts_lookup_name(host, port);
  text += ' ';
  text += recorded.algorithm;
  text += ' ';
  text += base64_encode(recorded.blob);
  text += '\n';
  const bool written = write_all(file.get(), text);
  // Closed by hand because a write error may be reported only at this point. release() gives up
  // ownership first, so the descriptor is not closed a second time.
  const bool closed = ::close(file.release()) == 0;
  if (!written || !closed) return failed();
  return {};
}

}  // namespace vesk::core
