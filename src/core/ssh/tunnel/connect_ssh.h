#pragma once  // Notes on this area: docs/core/ssh.md

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/async/async.h"
#include "base/async/task.h"
#include "core/bridge/core_config.h"
#include "core/error/vesk_error.h"
#include "core/ssh/ssh_key_file.h"
#include "core/ssh/ssh_session.h"
#include "core/ssh/ssh_settings.h"
#include "core/ssh/tunnel/ssh_connection.h"

namespace vesk::core {

// An authenticated session to the SSH server and, when the owner's client
// configuration names one, to the ProxyJump host whose channel carries it.
// The two live and end together: the pair counts as closed once either has
// ended, and dropping it ends the SSH server's session first.
class SshSession {
 public:
  explicit SshSession(std::shared_ptr<SshConnection> server, std::shared_ptr<SshConnection> proxy = {},
                      base::AbortOnDrop<void> relay = {});
  SshSession(const SshSession&) = delete;
  SshSession& operator=(const SshSession&) = delete;

  bool is_closed() const;
  SshConnection& server() const { return *server_; }

 private:
  // Members end in reverse order: the SSH server, then the relay through
  // the ProxyJump host, then the ProxyJump host.
  std::shared_ptr<SshConnection> proxy_;
  base::AbortOnDrop<void> relay_;
  std::shared_ptr<SshConnection> server_;
};

struct SshConnectRequest {
  SshSettings settings;                 // as the connection gives them, unresolved
  std::optional<SshPrivateKey> key;     // the SSH server's, read from the resolved settings
  std::optional<std::string> secret;    // the password; never given to a ProxyJump host
  std::optional<std::string> approved_fingerprint;  // for both hops
  std::optional<std::filesystem::path> config_file;  // the owner's client configuration, if any
  CoreConfig config;
  SshTimeLimits limits;
  // How long the ProxyJump host may take to open the channel to the server.
  std::chrono::steady_clock::duration channel_limit = std::chrono::seconds(10);
};

// Resolves the settings and opens the SSH server's session, directly or
// through the ProxyJump host the configuration names.
base::Async<Result<std::shared_ptr<SshSession>>> connect_ssh(SshConnectRequest request);

}  // namespace vesk::core
