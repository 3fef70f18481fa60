#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/engine/engine_kind.h"

namespace vesk::core::test {

// Case tables name the dialects a row holds for with letters: "P" PostgreSQL,
// "M" MySQL, "S" SQLite.
inline std::vector<SqlDialect> dialects_of(std::string_view letters) {
  std::vector<SqlDialect> out;
  for (char c : letters) {
    if (c == 'P') out.push_back(SqlDialect::Postgres);
    if (c == 'M') out.push_back(SqlDialect::MySql);
    if (c == 'S') out.push_back(SqlDialect::Sqlite);
  }
  return out;
}

inline std::string dialect_letter(SqlDialect dialect) {
  switch (dialect) {
    case SqlDialect::Postgres:
      return "P";
    case SqlDialect::MySql:
      return "M";
    case SqlDialect::Sqlite:
      return "S";
  }
  return "?";
}

// The lexer flags of code without a connection.
inline bool default_backslash_escapes(SqlDialect dialect) { return dialect == SqlDialect::MySql; }

}  // namespace vesk::core::test
