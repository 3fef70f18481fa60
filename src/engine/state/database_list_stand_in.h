#pragma once
// STAND-IN for the database list of the object browser until the catalog
// views land: asks the core for the server's databases on the handle and
// remembers the list for the handle's connection. The catalog-view issue
// replaces it with the read through the connection's database worker.

#include <cstdint>
#include <vector>

#include "base/async/async.h"
#include "core/admin/database_entry.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// The server's databases as the connection on `handle` sees them. A
// connection that closed meanwhile keeps nothing remembered.
base::Async<core::Result<std::vector<core::DatabaseEntry>>> load_database_list(EngineContext engine,
                                                                                std::uint64_t handle);

}  // namespace vesk::engine
