#pragma once
// A function's name as the server looks it up, read from the tokens that
// name it, so that another spelling of a name is never taken for another
// function.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "core/engine/engine_kind.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

struct FunctionNameRead {
  // PostgreSQL: an unquoted name folded to lower case, a quoted one exactly
  // as written with doubled quotes undone, a U& name with its escapes
  // decoded. MySQL and SQLite look functions up ignoring ASCII case, so
  // their names come lower-cased, quoted or not. None: a U& name that
  // PostgreSQL would refuse to decode.
  std::optional<std::string> name;
  // The first token after the name and its UESCAPE clause.
  std::size_t after = 0;
};

// `at` is a Word or a QuotedIdent of `tokens`.
FunctionNameRead read_function_name(std::span<const TokenText> tokens, std::size_t at, SqlDialect dialect);

}  // namespace vesk::core
