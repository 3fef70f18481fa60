#pragma once

#include <string_view>
#include <vector>

#include "core/engine/engine_kind.h"
#include "core/sql/script_statement.h"

namespace vesk::core {

// The statements of a script, in order, as the database must receive them:
// split at top-level semicolons, keeping routine and trigger bodies and
// parenthesised groups whole, and following MySQL "DELIMITER" lines. Comments
// before a statement belong to it; a script with nothing to run gives an empty
// list. The flags are those of `tokenize_sql`.
std::vector<ScriptStatement> split_statements(std::string_view script, SqlDialect dialect, bool backslash_escapes,
                                              bool ansi_quotes);

}  // namespace vesk::core
