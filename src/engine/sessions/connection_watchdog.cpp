/*
 * Checks open connections by asking the core for their tables, marks those with a connection
 * failure as lost, and tries to reconnect lost ones in the background. Each pass works from one
 * snapshot of the states, and a loop repeats it after a sleep until nobody else holds the engine.
 */
#include "engine/sessions/connection_watchdog.h"

#include <string>
#include <utility>
#include <vector>

#include "core/bridge/core_client.h"
#include "engine/sessions/connect_connection.h"
#include "engine/sessions/last_session.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/release_handles.h"
#include "engine/shell/close_tabs.h"
#include "engine/store/clock.h"

namespace vesk::engine {

namespace {

// Narrower than may_pass in the connect code: a Retryable error on a check leaves the connection
// open.
bool means_lost(core::ErrorKind kind) {
  using K = core::ErrorKind;
  return kind == K::Unreachable || kind == K::Tls || kind == K::Lost;
}

struct Check {
  std::string connection_id;
  std::uint64_t handle = 0;
  core::CoreReplyReceiver reply;
};

// Unsaved tables are summed over all handles of the connection, older ones included: counts of 0
// and 1 are enough to hold off the reconnect. The connection stays Lost and is looked at again
// next pass.
bool owner_depends_on(const EngineState& engine, const std::string& connection_id) {
  if (tabs_on_connection(engine, connection_id).transactions != 0) return true;
  std::uint64_t unsaved = 0;
  for (std::uint64_t handle : handles_of_connection(engine, connection_id)) {
    unsaved += unsaved_table_counts(engine, handle).tables;
  }
  return unsaved != 0;
}

}  // namespace

base::Async<void> connection_watchdog_pass(EngineContext engine) {
  std::vector<Check> checks;
  std::vector<std::string> candidates;
  for (auto& [id, state] : list_connection_states(*engine)) {
    if (const auto* open = state.if_open()) {
      core::CoreReplyReceiver reply =
          core::send_core_request(engine->core.requests, core::requests::ListTables{.connection = open->handle});
      checks.push_back(Check{id, open->handle, std::move(reply)});
    } else if (std::holds_alternative<ConnectionState::Lost>(state.value)) {
      candidates.push_back(id);
    }
  }
  // All requests were sent before the first wait, so one slow server does not delay the asking of
  // the others.
  for (Check& check : checks) {
    core::Result<core::CoreReply> reply = co_await core::await_core_reply(std::move(check.reply));
    auto listing = core::reply_as<std::vector<core::TableEntry>>(std::move(reply));
    if (listing || !means_lost(listing.error().kind)) continue;
    if (mark_connection_lost(*engine, check.connection_id, check.handle, std::move(listing.error()))) {
      candidates.push_back(check.connection_id);
    }
  }
  for (const std::string& id : candidates) {
    // Asked right before each connect, since earlier waits in this pass leave time for new edits.
    if (owner_depends_on(*engine, id)) continue;
    (void)co_await connect_connection(engine, id, std::nullopt, ConnectMode::Background);
  }
}

base::Async<void> run_connection_watchdog(EngineContext engine, std::chrono::steady_clock::duration period) {
  for (;;) {
    co_await engine->clock->sleep(period);
    // A count of 1 is this coroutine's own reference. It is tested after the sleep, so the loop
    // can keep the engine alive for up to one more period.
    if (engine.use_count() == 1) co_return;
    co_await connection_watchdog_pass(engine);
  }
}

}  // namespace vesk::engine
