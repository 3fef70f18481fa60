#pragma once
// Which way an open reaches its database: directly, through an SSH tunnel or
// through an AWS SSM port forward. A tunnel opens before the engine and its
// guard is kept until after the engine has closed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/async/async.h"
#include "core/bridge/bridge_state.h"
#include "core/bridge/tunnel_guard.h"
#include "core/engine/connection_settings.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

enum class RouteKind : std::uint8_t { Direct, Ssh, Ssm };

// SQLite is always opened directly; SSM settings win over SSH settings.
RouteKind choose_route(const ConnectionSpec& spec);

// The settings the engine opens with through a tunnel listening on
// 127.0.0.1:`local_port`. The trimmed host becomes the TLS server name unless
// the settings name one, so certificates are still checked against the real
// server; the tunnel settings go, so nothing routes the open twice.
ConnectionSpec spec_through_tunnel(ConnectionSpec spec, std::uint16_t local_port);

// The settings to open the engine with, and the tunnel they go through.
struct OpenRoute {
  ConnectionSpec spec;
  std::unique_ptr<TunnelGuard> tunnel;  // null for a direct open
};

// Opens the tunnel the settings ask for. A failure leaves nothing open.
base::Async<Result<OpenRoute>> route_open(BridgeState& state, ConnectionSpec spec,
                                          std::optional<std::string> ssh_secret,
                                          std::optional<std::string> approved_fingerprint);

}  // namespace vesk::core
