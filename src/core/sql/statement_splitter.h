#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/engine/engine_kind.h"
#include "core/sql/script_statement.h"

namespace vesk::core {

// Where one statement lies in the script it was split from: its bytes, and
// the script lines it spans.
struct StatementSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
  std::uint32_t start_line = 1;  // 1-based
  std::uint32_t end_line = 1;

  std::string_view in(std::string_view script) const { return script.substr(offset, length); }

  friend bool operator==(const StatementSpan&, const StatementSpan&) = default;
};

// The statements of a script, in order, as the database must receive them:
// split at top-level semicolons, keeping routine and trigger bodies and
// parenthesised groups whole, and following MySQL "DELIMITER" lines. Comments
// before a statement belong to it; a script with nothing to run gives an empty
// list. The flags are those of `tokenize_sql`.
std::vector<StatementSpan> split_statement_spans(std::string_view script, SqlDialect dialect, bool backslash_escapes,
                                                bool ansi_quotes);

// The same statements as texts of their own, for callers that keep them
// beyond the script (a run, a review).
std::vector<ScriptStatement> split_statements(std::string_view script, SqlDialect dialect, bool backslash_escapes,
                                              bool ansi_quotes);

}  // namespace vesk::core
