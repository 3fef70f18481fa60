#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/engine/engine_kind.h"
#include "core/sql/script_statement.h"

namespace vesk::core {

// One bind-parameter placeholder of a statement.
struct BindParameter {
  // "$1", "$total" (the token as written), "?" and its number for a bare
  // "?" (counted over all statements from 1), or ":" and the name.
  std::string name;
  std::uint64_t statement = 0;  // index in the statement list
  std::uint64_t start = 0;      // byte range in that statement's text, end exclusive
  std::uint64_t end = 0;

  friend bool operator==(const BindParameter&, const BindParameter&) = default;
};

// Every placeholder in text order, statement after statement. A colon name
// counts only where a value can stand, so casts (x::int), array slices
// (a[1:2]) and "x:y" after a plain word give none.
std::vector<BindParameter> collect_bind_parameters(std::span<const ScriptStatement> statements, SqlDialect dialect,
                                                   bool backslash_escapes, bool ansi_quotes);

}  // namespace vesk::core
