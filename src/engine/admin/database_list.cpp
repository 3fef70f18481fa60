/*
 * Each loader builds a core request for the handle and passes it to `load_catalog_view_of` with a
 * job name, returning its result or error. The database list is also stored in the session
 * registry on success, and the roles are refused up front for engines without a server.
 */
#include "engine/admin/database_list.h"

#include <algorithm>

#include "engine/admin/server_engine.h"
#include "engine/catalog_views/catalog_view.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"

namespace vesk::engine {

base::Async<core::Result<std::vector<core::DatabaseEntry>>> load_database_list(EngineContext engine,
                                                                                std::uint64_t handle) {
  core::requests::ListDatabases request{.connection = handle};
  auto list = co_await load_catalog_view_of(engine, std::move(request), "databases", handle);
  if (!list) co_return list;
  // The open handles are read after the wait, because the handle may have closed during it. They
  // map a handle to the id the list is kept under.
  const auto open = list_open_handles(*engine);
  const auto found = std::find_if(open.begin(), open.end(), [handle](const auto& entry) { return entry.first == handle; });
  // Reached only with a successful list, so a failed read leaves the remembered one as it was.
  if (found != open.end()) engine->sessions->remember_databases(found->second, *list);
  co_return list;
}

base::Async<core::Result<std::vector<core::ServerRole>>> load_server_roles(EngineContext engine, std::uint64_t handle) {
  if (auto refused = require_server_engine(*engine, handle); !refused) co_return std::unexpected(std::move(refused.error()));
  core::requests::ListRoles request{.connection = handle};
  co_return co_await load_catalog_view_of(engine, std::move(request), "roles", handle);
}

base::Async<core::Result<core::ServerStats>> load_server_stats(EngineContext engine, std::uint64_t handle) {
  core::requests::ServerStatistics request{.connection = handle};
  co_return co_await load_catalog_view_of(engine, std::move(request), "serverStats", handle);
}

}  // namespace vesk::engine
