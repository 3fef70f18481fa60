#pragma once
// Keeps query tabs' SQL sessions honest: when a core handle goes away its
// tabs' sessions are closed (kept, with the notice, where work was under
// way), and when its access changes the sessions that no longer suit are
// closed. Other pieces call these `start_session_watcher` and
// `session_watcher`.

#include <cstdint>
#include <memory>

#include "base/async/async.h"
#include "base/async/broadcast.h"
#include "engine/state/engine_state.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

struct TabSessionTable;

// Starts the watcher with the first run, transaction or explain of the
// engine; later calls do nothing.
void ensure_tab_session_watcher(const EngineContext& engine);

// Ends when the engine is gone or the change channel closes. A receiver
// that lagged refreshes every handle that has sessions, in ascending order.
base::Async<void> run_tab_session_watcher(std::weak_ptr<EngineState> engine, std::shared_ptr<TabSessionTable> table,
                                          base::BroadcastReceiver<TableStateChange> changes);

// Closes the tab sessions of a handle that became unavailable or whose
// access changed.
void refresh_tab_sessions(const EngineContext& engine, std::uint64_t handle);

// Resets the owner's session on every core handle. The owner is a
// workspace tab id or an agent's SQL session number.
void close_sessions_on_connection(const EngineContext& engine, std::uint64_t owner);

}  // namespace vesk::engine
