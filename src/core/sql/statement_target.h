#pragma once

#include <string>
#include <string_view>

#include "core/engine/engine_kind.h"

namespace vesk::core {

// The table a statement writes to or reads from, for the history list: the
// first name after UPDATE, FROM or INTO, as written (quotes included). Of a
// qualified name only the table part. Empty when there is none. No-session flags.
std::string statement_target_table(std::string_view text, SqlDialect dialect);

}  // namespace vesk::core
