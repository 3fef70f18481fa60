#pragma once
// The databases of an open connection, read through its database worker;
// the last list of each connection is kept for the quick-open lists and the
// agents' connection targets (`SessionsRegistry::cached_databases_of`).

#include <cstdint>
#include <vector>

#include "base/async/async.h"
#include "core/admin/database_entry.h"
#include "core/admin/server_role.h"
#include "core/admin/server_stats.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// A "databases" job; the list is kept under the connection's id unless the
// handle closed meanwhile.
base::Async<core::Result<std::vector<core::DatabaseEntry>>> load_database_list(EngineContext engine,
                                                                                std::uint64_t handle);

// The server's roles (refused on SQLite) as a "roles" job.
base::Async<core::Result<std::vector<core::ServerRole>>> load_server_roles(EngineContext engine, std::uint64_t handle);

// The server summary as a "serverStats" job, on every engine.
base::Async<core::Result<core::ServerStats>> load_server_stats(EngineContext engine, std::uint64_t handle);

}  // namespace vesk::engine
