#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vesk::core {

// One database a connection could switch to: a PostgreSQL database, a MySQL
// schema or an SQLite attached database.
struct DatabaseEntry {
  std::string name;
  bool current = false;                     // the connection's current database
  std::optional<std::uint64_t> size_bytes;  // PostgreSQL only, where the user may connect
  std::optional<std::string> file;          // SQLite only; empty for a temporary or in-memory database
  bool can_connect = true;

  friend bool operator==(const DatabaseEntry&, const DatabaseEntry&) = default;
};

}  // namespace vesk::core
