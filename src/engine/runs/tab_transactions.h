#pragma once
// The open transactions the app's own tabs hold on a connection, for work
// that would wait behind their locks (a restore's DROP and CREATE), and
// ending them when the owner agrees.

#include <cstdint>
#include <vector>

#include "base/async/async.h"
#include "engine/runs/tab_session.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// The tabs (agents' SQL sessions included) whose session, opened on one of
// `handles`, holds an open or failed transaction.
std::vector<TabKey> tabs_in_transaction(const EngineState& engine, const std::vector<std::uint64_t>& handles);

// Closes those tabs' sessions, their transactions rolled back as a closed
// session's are (the tab shows the closed notice), and waits until the core
// has closed each, so their locks are gone when it returns.
base::Async<void> end_tab_transactions(EngineContext engine, std::vector<TabKey> tabs);

}  // namespace vesk::engine
