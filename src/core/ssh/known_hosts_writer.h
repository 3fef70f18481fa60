#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>

#include "base/fs/unique_fd.h"
#include "core/error/vesk_error.h"
#include "core/ssh/ssh_public_key.h"

namespace vesk::core {

// One writer at a time for the app's known_hosts file: a process-wide mutex
// for the threads of this process, and an exclusive advisory lock on
// "known_hosts.lock" beside the file for the other processes of the app (the
// command line and the MCP server write too). The lock sits on a file of its
// own because a rewrite renames a new file over known_hosts, and a lock on
// the old file would no longer keep anyone out. Blocking; never hold it
// across an await.
class KnownHostsWriteLock {
 public:
  static std::expected<KnownHostsWriteLock, std::error_code> acquire(const std::filesystem::path& known_hosts_path);

  KnownHostsWriteLock(KnownHostsWriteLock&&) noexcept = default;
  KnownHostsWriteLock& operator=(KnownHostsWriteLock&&) = delete;

 private:
  KnownHostsWriteLock(std::unique_lock<std::mutex> process_lock, base::UniqueFd lock_file);

  // Released in reverse order: closing the lock file drops the advisory lock
  // before the mutex lets the next thread of this process in.
  std::unique_lock<std::mutex> process_lock_;
  base::UniqueFd lock_file_;
};

// Appends a plain entry for the host's lookup name (never hashed) to the
// app's known_hosts file, creating the folder and the file when missing, and
// starting on a new line when the file does not end in one. For a
// certificate the certified key is recorded. Blocking.
Result<void> remember_host_key(const std::filesystem::path& known_hosts_path, std::string_view host,
                               std::uint16_t port, const SshPublicKey& key);

}  // namespace vesk::core
