#include "engine/sessions/current_database.h"

#include "engine/connections/effective_label.h"
#include "engine/sessions/sessions_registry.h"

namespace vesk::engine {

void apply_current_database(const EngineState& engine, SavedConnection& connection) {
  if (connection.engine == core::EngineKind::Sqlite) return;
  if (auto chosen = engine.sessions->current_database(connection.id)) connection.database = std::move(*chosen);
  // The label reads the store: the current-database lock is already released.
  connection.read_only = effective_database_label(engine, connection, connection.database).read_only;
}

}  // namespace vesk::engine
