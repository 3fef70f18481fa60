/*
 * Looks a connection handle up in the shared table of open sessions and turns a missing, lost or
 * SQLite session into the error a server tool returns before it starts any work.
 */
#include "engine/admin/server_engine.h"

#include <mutex>

#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"

namespace vesk::engine {

namespace {

// Holds the table's mutex only for the lookup and returns the kind by value, so callers hold no
// iterator into the table after the lock is released.
std::optional<core::EngineKind> usable_engine_of(const EngineState& engine, std::uint64_t handle) {
  auto& table = engine.sessions->handles();
  std::lock_guard guard(table.mutex);
  auto it = table.records.find(handle);
  if (it == table.records.end() || it->second.lost) return std::nullopt;
  return it->second.settings.engine;
}

}  // namespace

core::VeskError unavailable_session_error(const EngineState& engine, std::uint64_t handle) {
  const SessionInfo info = open_session_info(engine, handle);
  return core::VeskError(core::ErrorKind::Lost, info.detail.value_or("The connection to the database is not available"));
}

core::Result<void> require_server_engine(const EngineState& engine, std::uint64_t handle) {
  const auto kind = usable_engine_of(engine, handle);
  if (!kind) return std::unexpected(unavailable_session_error(engine, handle));
  if (*kind == core::EngineKind::Sqlite) return std::unexpected(core::VeskError::other("SQLite files have no sessions or roles."));
  return {};
}

}  // namespace vesk::engine
