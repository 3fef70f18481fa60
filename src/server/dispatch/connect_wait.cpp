/*
 * Runs a connect and, if the state it gives is still connecting, follows the registry's change
 * feed until that key settles or the limit passes. A second function turns the state left behind
 * into the outcome a reply carries.
 */
#include "server/dispatch/connect_wait.h"

#include "base/async/timeout.h"
#include "engine/sessions/sessions_registry.h"

namespace vesk::server {

base::Async<core::Result<engine::ConnectionState>> connect_and_wait(engine::EngineContext engine, std::string key,
                                                                    std::optional<std::string> trust,
                                                                    std::chrono::nanoseconds limit,
                                                                    ConnectStart connect) {
  // `engine` and `key` are copied because the wait below still needs them; `trust` is used only
  // here.
  auto connecting = connect(engine, key, std::move(trust));
  core::Result<engine::ConnectionState> state = co_await std::move(connecting);
  if (!state || !state->is_connecting()) co_return state;

  // Fixed once, after the connect returns, so changes of other keys cannot stretch the wait: with
  // a limit of 10 s and changes at 3 s and 7 s, the waits are at most 10, 7 and 3 s.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
  engine::SessionsRegistry& registry = *engine->sessions;
  // Subscribed before the first read, so a change between a read and the
  // wait that follows it is not missed.
  auto changes = registry.subscribe_changes();
  for (;;) {
    engine::ConnectionState now = registry.connection_state(key);
    if (!now.is_connecting()) co_return now;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) co_return now;
    // Any change, of any key, is a reason to look again; a lag too.
    auto waiting = base::with_timeout(left, changes.recv());
    auto change = co_await std::move(waiting);
    // Time ran out; one last read catches a state that settled at that moment.
    if (!change) co_return registry.connection_state(key);
    // A closed feed brings no more changes, so looping on would only spin until the deadline.
    if (!*change && change->error().kind == base::BroadcastRecvError::Kind::Closed) {
      co_return registry.connection_state(key);
    }
  }
}

ConnectOutcome connect_outcome_of(const engine::ConnectionState& state) {
  if (const auto* open = state.if_open()) {
    return connect_outcome::Connected{open->handle, open->facts.server_version, open->facts.table_count};
  }
  if (const auto* failed = std::get_if<engine::ConnectionState::Failed>(&state.value)) {
    return connect_outcome::Failed{failed->error};
  }
  // A lost connection is reported as a failure with its own error; a state matched by no test here
  // comes out as cancelled.
  if (const auto* lost = std::get_if<engine::ConnectionState::Lost>(&state.value)) {
    return connect_outcome::Failed{lost->error};
  }
  if (state.is_connecting()) return connect_outcome::AlreadyConnecting{};
  return connect_outcome::Cancelled{};
}

}  // namespace vesk::server
