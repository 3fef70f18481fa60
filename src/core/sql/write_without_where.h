#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/sql/tokenizer.h"

namespace vesk::core {

struct WriteWithoutWhere {
  std::string verb;   // "UPDATE", "DELETE" or "MERGE"
  std::string table;  // the target as written, empty when none could be read

  friend bool operator==(const WriteWithoutWhere&, const WriteWithoutWhere&) = default;
};

// The first UPDATE or DELETE without a WHERE clause at its own level, or
// MERGE with an UPDATE or DELETE action, among the significant tokens of
// one statement. `block`: the tokens are the body of a
// procedural block (a PostgreSQL DO), where statements also begin after ";"
// and after THEN, ELSE, LOOP and BEGIN.
std::optional<WriteWithoutWhere> find_write_without_where(std::span<const TokenText> tokens, bool block);

}  // namespace vesk::core
