#pragma once

#include "engine/connections/saved_connection.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// Puts the database chosen at run time for the connection's key (its `id`)
// in place of the saved one, and takes the read-only flag that database's
// label gives. SQLite connections are left as they are. Reads the store.
void apply_current_database(const EngineState& engine, SavedConnection& connection);

}  // namespace vesk::engine
