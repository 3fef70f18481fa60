#pragma once
// Opening databases beside a saved connection and closing them again: each
// open database is a connection key of its own (the id, "@" and the name)
// and stays listed across restarts until it is closed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/connections/saved_connection.h"
#include "engine/sessions/close_connection.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// Lists the trimmed database beside the connection a key names and gives
// its key; a database already open is written and announced only once.
// Blocking.
core::Result<std::string> open_database(const EngineState& engine, std::string_view connection,
                                        std::string_view database);

// Takes one open database of the connection off the list, or all of them
// without a name. A failed write reads "Could not save the open databases: "
// and the store's text, and leaves the list as it was. Blocking.
core::Result<void> close_open_database(const EngineState& engine, std::string_view connection_id,
                                       const std::optional<std::string>& database);

// Every saved connection, then a copy standing for each open database of a
// connection that still exists, in list order. Blocking.
core::Result<std::vector<SavedConnection>> list_open_databases(const EngineState& engine);

// Closes what the key names: a plain connection is disconnected and its open
// databases stay listed; a database key is disconnected, dropped from the
// registry and taken off the list. `force` closes even when open work would
// be lost; without it such work refuses the close and nothing changes.
base::Async<core::Result<DisconnectOutcome>> close_open_database_task(EngineContext engine, std::string key,
                                                                      bool force);

}  // namespace vesk::engine
