#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/engine_kind.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

// The tokens that make two texts the same statement: white space dropped,
// trailing white space of line comments dropped, words lower-cased (ASCII),
// everything else as written. Formatting may change only what this drops.
// No-session flags.
std::vector<std::pair<SqlTokenKind, std::string>> normalized_tokens(std::string_view text, SqlDialect dialect);

}  // namespace vesk::core
