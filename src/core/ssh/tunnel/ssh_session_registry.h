#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ssh/ssh_settings.h"
#include "core/ssh/tunnel/connect_ssh.h"

namespace vesk::core {

// What decides whether two tunnels may share one SSH session: the SSH
// server's resolved host, port, user and login method, and a digest of the
// secret, so that a tunnel given another password never rides on a session
// that someone else's password opened.
struct SshSessionKey {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  SshAuth auth;
  std::string secret_digest;  // SHA-256 of the secret, hex; empty without one
  friend bool operator==(const SshSessionKey&, const SshSessionKey&) = default;
};

SshSessionKey ssh_session_key(const SshSettings& resolved, const std::optional<std::string>& secret);

// The core's shared SSH sessions. Per key, the session new tunnels reuse,
// and how many tunnels hold each session object: a tunnel that reconnected
// holds a new session while others may still hold the old one, and each
// letting go takes back exactly its own count. An entry goes when its last
// holder does. The mutex is held only for a lookup or an update; sessions
// let go of end after it is released.
class SshSessionRegistry {
 public:
  // The entry's session when it is still open.
  std::shared_ptr<SshSession> find_open(const SshSessionKey& key) const;
  // One more tunnel holds `session`; it becomes the one the key reuses.
  void hold(const SshSessionKey& key, std::shared_ptr<SshSession> session);
  // A tunnel lets go of `session`.
  void release(const SshSessionKey& key, const std::shared_ptr<SshSession>& session);
  // A tunnel moved from `closed` to `fresh` after a reconnection; `fresh`
  // becomes the key's session only when the key still pointed at `closed`.
  void replace(const SshSessionKey& key, const std::shared_ptr<SshSession>& closed, std::shared_ptr<SshSession> fresh);

  // The session the key reuses (open or not), and how many tunnels hold it.
  std::shared_ptr<SshSession> current(const SshSessionKey& key) const;
  std::size_t use_count(const SshSessionKey& key) const;
  std::size_t size() const;

 private:
  struct Entry {
    SshSessionKey key;
    std::shared_ptr<SshSession> current;
    std::vector<std::pair<std::shared_ptr<SshSession>, std::size_t>> holders;
  };
  Entry* find_locked(const SshSessionKey& key);
  Entry& add_holder_locked(const SshSessionKey& key, const std::shared_ptr<SshSession>& session);
  const Entry* find_locked(const SshSessionKey& key) const;
  // Takes one count of `session`; what the entry no longer holds goes to
  // `dropped`, to end once the mutex is released.
  void release_locked(const SshSessionKey& key, const std::shared_ptr<SshSession>& session,
                      std::vector<std::shared_ptr<SshSession>>& dropped);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace vesk::core
