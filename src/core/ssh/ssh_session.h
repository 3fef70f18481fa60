#pragma once  // Notes on this area: docs/core/ssh.md

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/async.h"
#include "base/fs/unique_fd.h"
#include "core/bridge/core_config.h"
#include "core/error/vesk_error.h"
#include "core/ssh/ssh_key_file.h"
#include "core/ssh/ssh_settings.h"

struct ssh_session_struct;

namespace vesk::core {

// One SSH session on libssh in non-blocking mode: the task that uses it
// drives it by waiting on its socket. Used from one strand at a time.
// Dropping it disconnects and closes its socket.
class SshClientSession {
 public:
  // No session; what a moved-from one is too.
  SshClientSession() noexcept;
  SshClientSession(SshClientSession&&) noexcept;
  SshClientSession& operator=(SshClientSession&&) noexcept;
  ~SshClientSession();

  ssh_session_struct* native() const noexcept;  // null for no session

  // Resumes once the socket is ready for what libssh waits on: writable
  // while it has output queued, else readable. Call the libssh function
  // that answered "again" once more after it.
  base::Async<void> wait_socket();
  // Resumes once the socket is readable, or once it is writable when
  // `writable`; for a task that waits on both at once.
  base::Async<void> wait_ready(bool writable);

  // Ends the session (reason: by application); harmless when already ended.
  void disconnect();

  // Runs a libssh call that may block (one that talks to the agent) on the
  // blocking pool, so it holds up no other task. The session lives on until
  // the call has returned even when the waiting task is cancelled, so cancel
  // only with a way to make the call return (the agent relay's shutdown).
  base::Async<int> call_blocking(std::function<int(ssh_session_struct*)> call);

  struct Impl;
  explicit SshClientSession(std::unique_ptr<Impl> impl) noexcept;

 private:
  std::shared_ptr<Impl> impl_;
};

struct SshTimeLimits {
  std::chrono::steady_clock::duration handshake = std::chrono::seconds(10);  // TCP connection and SSH handshake
  std::chrono::steady_clock::duration authentication = std::chrono::seconds(10);
  // Silence from the server after which a keepalive is sent; the session
  // ends when a fourth would be due with the three before it unanswered.
  std::chrono::steady_clock::duration keepalive = std::chrono::seconds(30);
};

// The keepalive interval: 30 s, or VESK_SSH_KEEPALIVE_MS when VESK_E2E is
// "1", so black-box tests can see a frozen server within their time.
std::chrono::steady_clock::duration ssh_keepalive_interval_for_process();

// What opening one session needs.
struct SshSessionRequest {
  SshSettings settings;                // already resolved
  std::optional<SshPrivateKey> key;    // read beforehand for KeyFile auth
  std::optional<std::string> password;  // Password auth; none counts as empty
  std::optional<std::string> approved_fingerprint;
  CoreConfig config;                   // for the known_hosts files
  base::UniqueFd stream;               // an already open byte stream, else a TCP connection is made
  SshTimeLimits limits;
};

// Opens an authenticated session: looks the server up in the known_hosts
// files (before any traffic), asks for a host key of a type already known
// for it, judges the key it presents, authenticates, and only then records
// an approved key, so a key is never remembered for a server that refuses
// the owner.
base::Async<Result<SshClientSession>> connect_ssh_session(SshSessionRequest request);

}  // namespace vesk::core
