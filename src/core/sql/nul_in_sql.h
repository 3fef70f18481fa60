#pragma once  // Notes on this area: docs/core/sql.md

#include <optional>
#include <string_view>

#include "core/error/vesk_error.h"

namespace vesk::core {

// The refusal of SQL text that holds a NUL byte, none for any other text.
// Every engine's client stops reading at a NUL (libpq and SQLite take the
// text as a C string there), so the database would run less than the text
// that was judged and shown, and SQLite's statement loop would not move past
// it. Checked on every run path before the text is judged.
std::optional<VeskError> nul_in_sql_refusal(std::string_view sql);

}  // namespace vesk::core
