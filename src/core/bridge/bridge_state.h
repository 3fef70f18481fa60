#pragma once
// What the core keeps beyond one request: open connections with their
// tunnels, the SQL sessions opened on them, the runs that may be cancelled
// and the page requests of the table grids. The bridge loop creates it once;
// every request task holds a reference.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "base/async/async.h"
#include "base/async/cancel_handle.h"
#include "base/async/semaphore.h"
#include "core/bridge/core_config.h"
#include "core/bridge/tunnel_guard.h"
#include "core/engine/connection_settings.h"
#include "core/engine/engine.h"
#include "core/engine/open_connections.h"
#include "core/error/vesk_error.h"
#include "core/run/sql_session.h"
#include "core/ssh/tunnel/ssh_tunnel.h"

namespace vesk::core {

// How a connection's settings become its engine; `open_engine_connection`
// unless a test puts its own engines in.
using EngineOpener =
    std::function<base::Async<Result<EngineHandle>>(ConnectionSpec spec, std::optional<std::string> password)>;

// How long closing waits for what it cancelled. Only tests shorten them.
struct BridgeLimits {
  std::chrono::milliseconds run_wait_on_connection_close{10000};  // per run
  std::chrono::milliseconds run_wait_on_session_close{15000};     // per run
  std::chrono::milliseconds session_end{3000};                    // a session's closing step
};

struct BridgeOptions {
  EngineOpener open_engine;  // empty: `open_engine_connection`
  BridgeLimits limits{};
};

struct SessionEntry {
  std::uint64_t connection = 0;
  std::shared_ptr<SqlSession> session;
};

struct RunEntry {
  std::uint64_t connection = 0;
  base::CancelHandle cancel;
};

struct PageEntry {
  std::uint64_t sequence = 0;
  std::set<std::uint64_t> request_ids;
  // At most two page reads of one grid run at a time; closed when the key
  // is forgotten, which wakes every read waiting on it.
  std::shared_ptr<base::Semaphore> gate;
};

class BridgeState final : public OpenConnections {
 public:
  BridgeState(CoreConfig config, BridgeOptions options);

  const CoreConfig config;
  const EngineOpener open_engine;
  const BridgeLimits limits;
  // The core's one SSH context: every SSH tunnel of the core shares its
  // session registry and its open lock.
  SshContext ssh;

  // Connection handles and SQL session ids: one counter, so they never
  // collide, start at 1 and are never reused.
  std::uint64_t next_id() { return ids_.fetch_add(1) + 1; }

  // Lock order, where more than one is held: connections, sessions, runs,
  // session_runs; each released in reverse. tunnels and pages are only ever
  // locked alone. None is held across an await.
  mutable std::mutex connections_mutex;
  std::map<std::uint64_t, EngineHandle> connections;
  std::mutex sessions_mutex;
  std::map<std::uint64_t, SessionEntry> sessions;
  std::mutex runs_mutex;
  std::map<std::uint64_t, RunEntry> runs;
  std::mutex session_runs_mutex;
  std::map<std::uint64_t, std::uint64_t> session_runs;  // run id -> session id
  std::mutex tunnels_mutex;
  std::map<std::uint64_t, std::unique_ptr<TunnelGuard>> tunnels;
  std::mutex pages_mutex;
  std::map<std::uint64_t, PageEntry> pages;

  // The script runs find their connection through this, by the handle's
  // decimal text.
  Result<EngineHandle> find_open_connection(std::string_view key) const override;

 private:
  std::atomic<std::uint64_t> ids_{0};
};

// The connection's engine; kind Lost "That connection is closed" when the
// handle is not open.
Result<EngineHandle> find_open_connection(const BridgeState& state, std::uint64_t connection);

// Registers a run on an open connection; fails when the connection is closed
// or the run id is in use. A failure changes nothing.
Result<base::CancelHandle> register_connection_run(BridgeState& state, std::uint64_t run_id,
                                                   std::uint64_t connection);

struct SessionRun {
  std::shared_ptr<SqlSession> session;
  std::uint64_t connection = 0;
  base::CancelHandle cancel;
};

// Registers a run on an open SQL session, whose connection must be open and,
// when `expected_connection` is given, be that one.
Result<SessionRun> register_session_run(BridgeState& state, std::uint64_t session, std::uint64_t run_id,
                                        std::optional<std::uint64_t> expected_connection);

// Removes the run (and its session-run entry when `session_run`).
void unregister_run(BridgeState& state, std::uint64_t run_id, bool session_run);

// Asks a registered run to stop; an unknown or ended run id changes nothing.
void cancel_run(BridgeState& state, std::uint64_t run_id);

}  // namespace vesk::core
