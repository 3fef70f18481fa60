#pragma once
// The row count the owner sees before approving an agent's write: a
// `SELECT count(*)` rebuilt from the write's own table and WHERE text, only
// when that rebuild is certain to be one plain read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/engine_kind.h"

namespace vesk::engine {

struct EstimatePlan {
  std::string count_sql;
  std::string table;
  std::string verb;  // "UPDATE", "DELETE", "DROP TABLE" or "TRUNCATE"
  std::optional<std::uint64_t> limit;
  // The names the WHERE writes after a ".", as the server reads them: on
  // PostgreSQL "t.f" calls the function f on the row when the table has no
  // column f, so each must be a column of the table before anything runs.
  std::vector<std::string> qualified_names;
  friend bool operator==(const EstimatePlan&, const EstimatePlan&) = default;
};

// The plan, or the text that says why there is none.
std::variant<EstimatePlan, std::string> estimate_agent_write(std::span<const std::string> statements,
                                                             core::SqlDialect dialect, bool backslash_escapes,
                                                             bool ansi_quotes);

// The count, or "The database did not return a row count.".
std::variant<std::uint64_t, std::string> no_row_count_error(std::optional<std::uint64_t> count);

}  // namespace vesk::engine
