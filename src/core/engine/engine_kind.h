#pragma once

#include <cstdint>
#include <string_view>

namespace vesk::core {

// The kind of database; the same codes name the SQL dialect.
enum class EngineKind : std::uint8_t {
  Postgres = 0,
  MySql = 1,  // MySQL and MariaDB
  Sqlite = 2,
};

using SqlDialect = EngineKind;

// "PostgreSQL", "MySQL" or "SQLite", as messages name the kind.
std::string_view engine_kind_label(EngineKind kind);

}  // namespace vesk::core
