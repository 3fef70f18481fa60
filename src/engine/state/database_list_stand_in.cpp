/*
 * Asks the core for the databases seen on a handle and, on success, remembers them under that
 * connection's key.
 */
#include "engine/state/database_list_stand_in.h"

#include <optional>
#include <string>

#include "core/bridge/core_request.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"

namespace vesk::engine {

base::Async<core::Result<std::vector<core::DatabaseEntry>>> load_database_list(EngineContext engine,
                                                                                std::uint64_t handle) {
  core::requests::ListDatabases request{.connection = handle};
  auto listed = co_await ask_core_for(*engine, request);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  std::optional<std::string> key;
  // Looked up after the wait, since the connection may have closed meanwhile; the list is then
  // returned but not remembered.
  for (auto& [open, id] : list_open_handles(*engine)) {
    if (open == handle) key = std::move(id);
  }
  // Must come before the move below, which gives the list away.
  if (key) engine->sessions->remember_databases(*key, *listed);
  co_return std::move(*listed);
}

}  // namespace vesk::engine
