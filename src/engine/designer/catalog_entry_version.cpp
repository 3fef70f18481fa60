/*
 * Checks that a reviewed connection is still the same opening by matching the open handle's
 * connection and the connection's current generation against what the review recorded. The error
 * built here carries the message and hint for when that is no longer so.
 */
#include "engine/designer/catalog_entry_version.h"

#include <algorithm>

#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"

namespace vesk::engine {

std::optional<std::uint64_t> catalog_entry_version(const EngineState& engine, std::string_view connection_id) {
  return engine.sessions->connection_generation(connection_id);
}

bool reviewed_connection_current(const EngineState& engine, std::uint64_t handle, std::string_view connection_id,
                                 const std::optional<std::uint64_t>& entry_version) {
  const auto open = list_open_handles(engine);
  const bool still_open = std::any_of(open.begin(), open.end(), [&](const auto& pair) {
    return pair.first == handle && pair.second == connection_id;
  });
  // A closed handle answers false without the generation being read. Two empty versions compare
  // equal, so a review recorded without an entry matches only while there is still none.
  return still_open && catalog_entry_version(engine, connection_id) == entry_version;
}

core::VeskError reviewed_connection_closed_error() {
  return core::VeskError(core::ErrorKind::Lost, "The connection this draft was reviewed on is closed")
      .with_hint("Connect again and review the SQL again.");
}

}  // namespace vesk::engine
