#pragma once
// STAND-IN for the routing of an open through an SSH tunnel or an SSM port
// forward until it lands: opens directly, and refuses settings that ask for a
// tunnel rather than reaching the database by another way than the owner set.
// The tunnel routing replaces this file.

#include <memory>
#include <optional>
#include <string>

#include "base/async/async.h"
#include "core/bridge/bridge_state.h"
#include "core/bridge/tunnel_guard.h"
#include "core/engine/connection_settings.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// The settings to open the engine with, and the tunnel they go through.
struct OpenRoute {
  ConnectionSpec spec;
  std::unique_ptr<TunnelGuard> tunnel;
  std::optional<TunnelFacts> facts;
};

base::Async<Result<OpenRoute>> route_open(BridgeState& state, ConnectionSpec spec,
                                          std::optional<std::string> ssh_secret,
                                          std::optional<std::string> approved_fingerprint);

}  // namespace vesk::core
