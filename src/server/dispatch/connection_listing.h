#pragma once
// The sidebar's summaries of saved connections, each beside the databases
// opened from it, with the password presence read through the dispatcher's
// cache. Blocking: callers run it on the blocking pool.

#include <vector>

#include "core/error/vesk_error.h"
#include "engine/connections/saved_connection.h"
#include "engine/state/engine_state.h"
#include "server/dispatch/dispatcher_state.h"
#include "server/wire/connection_summary_dto.h"

namespace vesk::server {

// One summary for each connection, then one for each database opened from
// it. A failing colour read is the error.
core::Result<std::vector<ConnectionSummaryDto>> summarize_connections(
    const engine::EngineState& engine, DispatcherState& dispatcher,
    const std::vector<engine::SavedConnection>& connections);

// The summary of one saved connection alone, coloured `color`.
ConnectionSummaryDto summarize_connection(const engine::EngineState& engine, DispatcherState& dispatcher,
                                          const engine::SavedConnection& connection,
                                          std::optional<engine::SidebarColor> color);

}  // namespace vesk::server
