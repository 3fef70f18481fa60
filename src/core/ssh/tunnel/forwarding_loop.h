#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "base/async/async.h"
#include "core/ssh/tunnel/ssh_tunnel.h"

namespace vesk::core {

struct ForwardingSetup {
  boost::asio::ip::tcp::acceptor listener;
  std::shared_ptr<SshSessionSlot> slot;
  SshSessionKey key;
  SshContext context;
  SshTunnelRequest request;
};

// A tunnel's forwarding task: carries every connection accepted on the
// listener through a channel of its own to the database, and connects a
// dropped session again when the next connection arrives, within the
// reconnection pauses. Runs until aborted; nothing it meets is reported,
// since the database client sees its connection close.
base::Async<void> run_forwarding_loop(ForwardingSetup setup);

}  // namespace vesk::core
