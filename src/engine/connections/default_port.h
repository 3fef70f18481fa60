#pragma once

#include <cstdint>

#include "core/engine/engine_kind.h"

namespace vesk::engine {

// The port a server connection uses when none is saved: 5432 for PostgreSQL,
// 3306 for MySQL and MariaDB. SQLite has no port and gets 0.
constexpr std::uint16_t default_server_port(core::EngineKind kind) {
  switch (kind) {
    case core::EngineKind::Postgres:
      return 5432;
    case core::EngineKind::MySql:
      return 3306;
    case core::EngineKind::Sqlite:
      return 0;
  }
  return 0;
}

}  // namespace vesk::engine
