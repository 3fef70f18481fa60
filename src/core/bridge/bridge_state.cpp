/*
 * Holds the rules for entering, finding and leaving the core's registries. A run is registered
 * while the connections lock is still held, so closing a connection either refuses the run or
 * finds it. Cancelling goes through the handle stored with the run, and unregistering takes the
 * run out again when its work is over.
 */
#include "core/bridge/bridge_state.h"

#include <charconv>

#include "core/engine/open_engine_connection.h"

namespace vesk::core {

namespace {

VeskError connection_closed() { return VeskError(ErrorKind::Lost, "That connection is closed"); }
VeskError session_closed() { return VeskError(ErrorKind::Lost, "This SQL session is closed"); }
VeskError run_active() { return VeskError::other("That run is already active"); }

// After construction the state's opener is callable even when the options gave none.
EngineOpener default_opener(EngineOpener given) {
  if (given) return given;
  return [](ConnectionSpec spec, std::optional<std::string> password) {
    return open_engine_connection(std::move(spec), std::move(password));
  };
}

}  // namespace

BridgeState::BridgeState(CoreConfig config_in, BridgeOptions options)
    : config(std::move(config_in)), open_engine(default_opener(std::move(options.open_engine))),
      limits(options.limits) {
  // Copies the member, since config_in has already been moved from.
  ssh.config = config;
  ssh.limits.session.keepalive = ssh_keepalive_interval_for_process();
}

Result<EngineHandle> BridgeState::find_open_connection(std::string_view key) const {
  std::uint64_t handle = 0;
  const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), handle);
  // The whole key must be a number: "42" gives 42, while "42x", "-1", an empty key and a number
  // too large for 64 bits read as a closed connection.
  if (error != std::errc() || end != key.data() + key.size()) return fail(connection_closed());
  // The qualifier is needed: the member of the same name would hide the free function.
  return core::find_open_connection(*this, handle);
}

Result<EngineHandle> find_open_connection(const BridgeState& state, std::uint64_t connection) {
  std::lock_guard lock(state.connections_mutex);
  auto found = state.connections.find(connection);
  if (found == state.connections.end()) return fail(connection_closed());
  // Copied under the lock, so the caller keeps its handle when the entry is erased;
  // close_connection may still close the pool meanwhile.
  return found->second;
}

Result<base::CancelHandle> register_connection_run(BridgeState& state, std::uint64_t run_id,
                                                   std::uint64_t connection) {
  std::lock_guard connections(state.connections_mutex);
  if (!state.connections.contains(connection)) return fail(connection_closed());
  std::lock_guard runs(state.runs_mutex);
  if (state.runs.contains(run_id)) return fail(run_active());
  base::CancelHandle cancel;
  state.runs.emplace(run_id, RunEntry{connection, cancel});
  return cancel;
}

Result<SessionRun> register_session_run(BridgeState& state, std::uint64_t session, std::uint64_t run_id,
                                        std::optional<std::uint64_t> expected_connection) {
  std::lock_guard connections(state.connections_mutex);
  std::lock_guard sessions(state.sessions_mutex);
  auto found = state.sessions.find(session);
  if (found == state.sessions.end()) return fail(session_closed());
  const std::uint64_t connection = found->second.connection;
  if (!state.connections.contains(connection)) return fail(connection_closed());
  // A session of connection 3 asked for with connection 5 is refused like a closed one.
  if (expected_connection && *expected_connection != connection) return fail(connection_closed());
  std::lock_guard runs(state.runs_mutex);
  if (state.runs.contains(run_id)) return fail(run_active());
  base::CancelHandle cancel;
  state.runs.emplace(run_id, RunEntry{connection, cancel});
  std::lock_guard session_runs(state.session_runs_mutex);
  state.session_runs.insert_or_assign(run_id, session);
  return SessionRun{found->second.session, connection, cancel};
}

void unregister_run(BridgeState& state, std::uint64_t run_id, bool session_run) {
  // The session entry goes first, while the run id still counts as active. In the other order a
  // new run could take the id in between and lose its own session entry here. The two locks are
  // taken one after the other, never nested, which keeps to the lock order.
  if (session_run) {
    std::lock_guard session_runs(state.session_runs_mutex);
    state.session_runs.erase(run_id);
  }
  // Declared outside the block so that the entry is destroyed after runs_mutex is released.
  std::optional<RunEntry> removed;
  {
    std::lock_guard runs(state.runs_mutex);
    auto found = state.runs.find(run_id);
    if (found == state.runs.end()) return;
    removed = std::move(found->second);
    state.runs.erase(found);
  }
}

void cancel_run(BridgeState& state, std::uint64_t run_id) {
  std::lock_guard runs(state.runs_mutex);
  auto found = state.runs.find(run_id);
  // cancel() is called with runs_mutex held, so nothing it runs directly may lock that mutex
  // again.
  if (found != state.runs.end()) found->second.cancel.cancel();
}

}  // namespace vesk::core
