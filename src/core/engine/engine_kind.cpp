/*
 * Maps an engine kind to its display name; a value outside the enum gives "PostgreSQL".
 */
#include "core/engine/engine_kind.h"

namespace vesk::core {

std::string_view engine_kind_label(EngineKind kind) {
  switch (kind) {
    case EngineKind::Postgres: return "PostgreSQL";
    case EngineKind::MySql: return "MySQL";
    case EngineKind::Sqlite: return "SQLite";
  }
  return "PostgreSQL";
}

}  // namespace vesk::core
