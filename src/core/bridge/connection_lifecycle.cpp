/*
 * Opens and closes connections and SQL sessions against the registries in BridgeState. Closing
 * first erases the entry, which makes new registrations fail, then collects what is left under
 * short locks and awaits it with no lock held. Opening a session checks the connection again after
 * its await, because a close may have come in between.
 */
#include "core/bridge/connection_lifecycle.h"

#include <vector>

#include "base/async/timeout.h"

namespace vesk::core {

namespace {

// Cancels every run and waits for each in turn, at most `limit` each; a run
// that does not finish in time is left to end on its own.
base::Async<void> cancel_and_wait(std::vector<base::CancelHandle> runs, std::chrono::milliseconds limit) {
  // All are cancelled before the first wait, so they wind down side by side. The limit still
  // applies per run: three stuck runs at 10 seconds each can take 30 seconds.
  for (const auto& run : runs) run.cancel();
  for (const auto& run : runs) co_await base::with_timeout(limit, run.wait());
}

}  // namespace

std::uint64_t register_open_connection(BridgeState& state, EngineHandle engine, std::unique_ptr<TunnelGuard> tunnel) {
  const std::uint64_t handle = state.next_id();
  {
    std::lock_guard lock(state.connections_mutex);
    state.connections.emplace(handle, std::move(engine));
  }
  // The handle is handed out only on return, so the two registries need not be filled under one
  // lock. A connection without a tunnel gets no entry.
  if (tunnel) {
    std::lock_guard lock(state.tunnels_mutex);
    state.tunnels.emplace(handle, std::move(tunnel));
  }
  return handle;
}

// The state is held by reference across the await, so the caller must keep it alive until this
// finishes.
base::Async<void> end_sql_session(const BridgeState& state, std::shared_ptr<SqlSession> session) {
  co_await base::with_timeout(state.limits.session_end, session_call_with_deadline(std::move(session)));
}

base::Async<void> close_connection(std::shared_ptr<BridgeState> state, std::uint64_t connection) {
  EngineHandle engine;
  {
    std::lock_guard lock(state->connections_mutex);
    // Erasing the handle first is what makes the later sweeps complete: registering a run or
    // session requires the handle to be present. An unknown handle leaves `engine` empty and the
    // remaining steps still run.
    if (auto found = state->connections.find(connection); found != state->connections.end()) {
      engine = std::move(found->second);
      state->connections.erase(found);
    }
  }
  std::vector<base::CancelHandle> runs;
  {
    std::lock_guard lock(state->runs_mutex);
    for (const auto& [run_id, entry] : state->runs) {
      if (entry.connection == connection) runs.push_back(entry.cancel);
    }
  }
  co_await cancel_and_wait(std::move(runs), state->limits.run_wait_on_connection_close);

  std::vector<std::shared_ptr<SqlSession>> sessions;
  {
    std::lock_guard lock(state->sessions_mutex);
    // Sessions are taken out only after the wait above, and moved to a local list because ending
    // them awaits, which must not happen under the lock.
    for (auto it = state->sessions.begin(); it != state->sessions.end();) {
      if (it->second.connection == connection) {
        sessions.push_back(std::move(it->second.session));
        it = state->sessions.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& session : sessions) co_await end_sql_session(*state, std::move(session));

  if (engine) co_await engine->close_pool();
  // Without this reset the engine handle, declared before the tunnel, would be destroyed after it,
  // as locals go in reverse order.
  engine.reset();

  std::unique_ptr<TunnelGuard> tunnel;
  {
    std::lock_guard lock(state->tunnels_mutex);
    if (auto found = state->tunnels.find(connection); found != state->tunnels.end()) {
      tunnel = std::move(found->second);
      state->tunnels.erase(found);
    }
  }
}

base::Async<Result<OpenedSqlSession>> open_sql_session(std::shared_ptr<BridgeState> state,
                                                       requests::OpenSqlSession request) {
  Result<EngineHandle> engine = find_open_connection(*state, request.connection);
  if (!engine) co_return fail(std::move(engine.error()));
  Result<std::shared_ptr<SqlSession>> opened =
      co_await (*engine)->open_sql_session(request.transaction_commands, request.access, request.holder);
  if (!opened) co_return fail(std::move(opened.error()));
  const std::uint64_t id = state->next_id();
  bool registered = false;
  {
    std::lock_guard connections(state->connections_mutex);
    // Check and insertion share the connections lock. A close that erased the handle earlier is
    // seen here; a later one finds the new session in its sweep.
    if (state->connections.contains(request.connection)) {
      std::lock_guard sessions(state->sessions_mutex);
      state->sessions.emplace(id, SessionEntry{request.connection, *opened});
      registered = true;
    }
  }
  if (registered) co_return OpenedSqlSession{id};
  // Reached only when the connection went away; awaited here because both locks are released by
  // now.
  co_await end_sql_session(*state, std::move(*opened));
  co_return fail(VeskError(ErrorKind::Lost, "That connection is closed"));
}

base::Async<void> close_sql_session(std::shared_ptr<BridgeState> state, std::uint64_t session) {
  std::shared_ptr<SqlSession> removed;
  {
    std::lock_guard lock(state->sessions_mutex);
    if (auto found = state->sessions.find(session); found != state->sessions.end()) {
      removed = std::move(found->second.session);
      state->sessions.erase(found);
    }
  }
  std::vector<base::CancelHandle> runs;
  {
    std::lock_guard runs_lock(state->runs_mutex);
    std::lock_guard session_runs_lock(state->session_runs_mutex);
    // With runs 11 and 12 on sessions 4 and 5, closing session 4 collects only run 11. Both maps
    // are locked together, runs first, as the lock order demands.
    for (const auto& [run_id, session_id] : state->session_runs) {
      if (session_id != session) continue;
      if (auto found = state->runs.find(run_id); found != state->runs.end()) runs.push_back(found->second.cancel);
    }
  }
  co_await cancel_and_wait(std::move(runs), state->limits.run_wait_on_session_close);
  // Ended only after its runs were waited for; empty when the id was unknown or already closed.
  if (removed) co_await end_sql_session(*state, std::move(removed));
}

}  // namespace vesk::core
