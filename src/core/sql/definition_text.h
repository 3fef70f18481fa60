#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/engine_kind.h"
#include "core/sql/tokenizer.h"

// Readers of schema objects' stored SQL text: who an object is, the argument
// list a routine definition declares, and what a named SQLite constraint is
// called.
namespace vesk::core {

struct ObjectName {
  std::optional<std::string> schema;  // unquoted
  std::string name;                   // unquoted

  friend bool operator==(const ObjectName&, const ObjectName&) = default;
};

// The name at `index` of the significant tokens, "schema.name" or "name".
// None past the end, or when a "." has no name after it.
std::optional<ObjectName> read_object_name(std::span<const TokenText> tokens, std::size_t index);

// The token texts of the parenthesised list after the first token that spells
// `routine_name` (ASCII case-insensitive), parentheses included; a list that
// never closes is given as far as it goes. None without the name or a "("
// after it. No-session flags.
std::optional<std::vector<std::string>> routine_argument_list(std::string_view definition, SqlDialect dialect,
                                                              std::string_view routine_name);

struct NamedConstraint {
  std::string name;    // unquoted
  std::string clause;  // "CONSTRAINT pk PRIMARY KEY", as written

  friend bool operator==(const NamedConstraint&, const NamedConstraint&) = default;
};

// The "CONSTRAINT <name> <keyword> ..." clause among an SQLite table's
// definition items (column definitions and table constraints) whose columns
// are exactly `columns`, in order. `keyword` is "UNIQUE" or "PRIMARY".
// Callers elsewhere know it as `sqlite_constraint_clauses`.
std::optional<NamedConstraint> find_sqlite_named_constraint(std::span<const std::string> items,
                                                            std::string_view keyword,
                                                            std::span<const std::string> columns);

}  // namespace vesk::core
