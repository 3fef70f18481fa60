#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/async/async.h"
#include "base/async/async_mutex.h"
#include "base/async/task.h"
#include "core/bridge/core_config.h"
#include "core/error/vesk_error.h"
#include "core/ssh/ssh_session.h"
#include "core/ssh/ssh_settings.h"
#include "core/ssh/tunnel/ssh_session_registry.h"

namespace vesk::core {

struct SshTunnelLimits {
  SshTimeLimits session;  // each session's handshake and login
  // Opening a channel: the check at open, each forwarded connection, and
  // the ProxyJump host's channel to the SSH server.
  std::chrono::steady_clock::duration channel = std::chrono::seconds(10);
  // A whole reconnection of a dropped session.
  std::chrono::steady_clock::duration reconnect = std::chrono::seconds(25);
};

// The core's SSH context, shared by all its tunnels.
struct SshContext {
  CoreConfig config;
  std::shared_ptr<SshSessionRegistry> registry = std::make_shared<SshSessionRegistry>();
  // Tunnel opens run one after another, so two opens for one SSH server
  // never connect two sessions for one key.
  std::shared_ptr<base::AsyncMutex> open_lock = std::make_shared<base::AsyncMutex>();
  SshTunnelLimits limits;
  // The time the reconnection pauses are measured in; tests pass it by hand.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

struct SshTunnelRequest {
  SshSettings settings;               // as the connection gives them
  std::optional<std::string> secret;  // the password, or the key file's passphrase
  std::optional<std::string> approved_fingerprint;
  std::string database_host;  // as the SSH server must resolve it
  std::uint16_t database_port = 0;
};

// What connecting a tunnel's session needs, with the SSH server's login key
// already read; the same for the first connection and every reconnection.
SshConnectRequest tunnel_connect_request(const SshContext& context, const SshTunnelRequest& request,
                                         std::optional<SshPrivateKey> key);

// The session a tunnel forwards through; its forwarding task puts a new one
// in after a reconnection. Lock order: this mutex, then the registry's.
struct SshSessionSlot {
  std::mutex mutex;
  std::shared_ptr<SshSession> session;
  bool tunnel_closed = false;  // set once, when the tunnel is dropped
};

// An open tunnel: a listener on 127.0.0.1 whose connections are carried to
// the database through the SSH session. Dropping it closes the listener
// and every connection it forwards, and lets go of its session.
class SshTunnel {
 public:
  SshTunnel(SshSessionKey key, std::shared_ptr<SshSessionRegistry> registry, std::shared_ptr<SshSessionSlot> slot);
  SshTunnel(SshTunnel&&) noexcept = default;
  SshTunnel& operator=(SshTunnel&&) = delete;
  ~SshTunnel();

  std::uint16_t local_port() const { return local_port_; }
  const SshSessionKey& session_key() const { return key_; }
  // The session forwarded through now.
  std::shared_ptr<SshSession> session() const;

 private:
  friend base::Async<Result<SshTunnel>> open_ssh_tunnel(SshContext context, SshTunnelRequest request);

  std::uint16_t local_port_ = 0;
  SshSessionKey key_;
  std::shared_ptr<SshSessionRegistry> registry_;
  std::shared_ptr<SshSessionSlot> slot_;
  base::AbortOnDrop<void> forwarding_;
};

// Opens a tunnel to the database host and port through the SSH server,
// reusing an open session of the same key: checks once that the server can
// reach the database, then listens on a port the system picks.
base::Async<Result<SshTunnel>> open_ssh_tunnel(SshContext context, SshTunnelRequest request);

}  // namespace vesk::core
