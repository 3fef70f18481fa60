#pragma once
// Keeps the wanted tunnels of the catalog open inside the tunnel service:
// one task per tunnel, which opens its SSM port forward, watches it, opens
// it again after a failure within a budget, and keeps the tunnel's status.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "base/async/async.h"
#include "base/async/task.h"
#include "core/aws/forward/port_listener.h"
#include "core/error/vesk_error.h"
#include "server/tunnel/tunnel_catalog.h"
#include "server/tunnel/tunnel_status.h"

namespace vesk::engine {
class Store;
}

namespace vesk::server {

// What the tunnel service hands its runtime: the state database, to read
// the catalog.
struct TunnelServiceContext {
  std::shared_ptr<engine::Store> store;
};

struct RunningTunnel {
  SavedTunnel tunnel;  // as the task was started with it
  base::JoinHandle<void> task;
};

inline constexpr int kTunnelRetries = 5;
inline constexpr std::chrono::seconds kTunnelRetryPause{10};

// Owned and used by one caller at a time (the daemon's loop); only the status
// table is shared with the tasks.
struct TunnelRuntime {
  TunnelRuntime(boost::asio::any_io_executor executor, TunnelServiceContext context);
  TunnelRuntime(const TunnelRuntime&) = delete;
  TunnelRuntime& operator=(const TunnelRuntime&) = delete;
  // Tasks still running are aborted; their forwards end as they unwind.
  ~TunnelRuntime();

  boost::asio::any_io_executor executor;  // where the tunnel tasks run
  TunnelServiceContext context;
  std::map<std::string, RunningTunnel> running;
  // Tunnel id to the process of a forward opened outside the app that the
  // owner chose to serve that tunnel.
  std::map<std::string, std::uint32_t> outside_sessions;
  std::shared_ptr<TunnelStatusTable> status_table = std::make_shared<TunnelStatusTable>();
  // The wait between two attempts; shorter only in tests.
  std::chrono::steady_clock::duration retry_pause = kTunnelRetryPause;
};

// Brings the running tunnels in line with the catalog: stops those no longer
// wanted or whose saved entry changed, then starts every wanted one without a
// task, in catalog order. Fails only when the catalog cannot be read, and
// then changes nothing.
base::Async<core::Result<void>> start_tunnel(TunnelRuntime& runtime);

// Stops the tunnel's task, if any, and returns once it has ended; then
// forgets the tunnel's outside session and its status.
base::Async<void> stop_tunnel(TunnelRuntime& runtime, std::string id);

// Stops every task, one after another, then empties the outside sessions and
// the statuses.
base::Async<void> stop_all_tunnels(TunnelRuntime& runtime);

// The SSM session listening on `port`, when this user may hand a tunnel to
// it: a command line alone proves nothing, so the listener must also run as
// this user and be the found AWS tool or its plugin.
base::Async<std::optional<core::OutsideForward>> usable_outside_listener(std::uint16_t port);

// The body of one tunnel task. Ends only when aborted.
base::Async<void> run_tunnel(SavedTunnel tunnel, std::optional<std::uint32_t> outside_pid,
                             std::shared_ptr<TunnelStatusTable> statuses,
                             std::chrono::steady_clock::duration retry_pause);

}  // namespace vesk::server
