#pragma once

#include <string>

namespace vesk::core {

// The table a caller names: schema (PostgreSQL schema, MySQL database,
// SQLite "main") and the table's unquoted name as the catalog stores it.
struct TableRef {
  std::string schema;
  std::string name;

  friend bool operator==(const TableRef&, const TableRef&) = default;
  friend auto operator<=>(const TableRef&, const TableRef&) = default;
};

}  // namespace vesk::core
