#pragma once
// What opening and closing connections and SQL sessions do to the core's
// registries. Closing cancels the runs on what it closes and waits for them
// (bounded), then closes sessions before the engine and the engine before
// its tunnel, so a database connection never outlives the way to it.

#include <cstdint>
#include <memory>

#include "base/async/async.h"
#include "core/bridge/bridge_state.h"
#include "core/bridge/core_request.h"

namespace vesk::core {

// Registers a newly opened engine (and its tunnel) under a new handle.
std::uint64_t register_open_connection(BridgeState& state, EngineHandle engine, std::unique_ptr<TunnelGuard> tunnel);

base::Async<void> close_connection(std::shared_ptr<BridgeState> state, std::uint64_t connection);

// Opens a dedicated session on the connection and registers it; when the
// connection was closed while the session opened, the session is ended and
// the answer is "That connection is closed".
base::Async<Result<OpenedSqlSession>> open_sql_session(std::shared_ptr<BridgeState> state,
                                                       requests::OpenSqlSession request);

base::Async<void> close_sql_session(std::shared_ptr<BridgeState> state, std::uint64_t session);

// Ends one session: its closing step under its own lock, bounded.
base::Async<void> end_sql_session(const BridgeState& state, std::shared_ptr<SqlSession> session);

}  // namespace vesk::core
