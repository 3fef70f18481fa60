#pragma once
// Checks and text builders every schema planner shares. Pure: no database.
// Each failure is a `draft_error`.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/table_structure.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"
#include "core/schema/schema_change.h"

namespace vesk::core {

// "Enter a name" for a name that is blank after trimming Unicode white space
// or holds a NUL anywhere.
Result<void> require_name(std::string_view name);

// For a name past the 63 bytes of an identifier PostgreSQL keeps (it cuts
// a longer one without a word), "The name {name} is longer than 63 bytes,
// the most PostgreSQL keeps", the name shown to its first 64 characters
// and "…"; none for a name within them.
std::optional<std::string> postgres_name_length_refusal(std::string_view name);

// A column type, default or CHECK expression: not blank, no comment, no
// statement separator and balanced parentheses, judged on SQL tokens.
Result<void> check_sql_fragment(std::string_view text, SqlDialect dialect);

// The quoted name, a blank and the type as given, " NOT NULL" and
// " DEFAULT ..." as the column asks.
Result<std::string> column_definition_sql(const ColumnSpec& spec, SqlDialect dialect);

// The names quoted and joined with ", "; each must be one of `columns`
// exactly, and appear once.
Result<std::string> key_column_list_sql(std::span<const std::string> names, std::span<const StructureColumn> columns,
                                        SqlDialect dialect);

// "CONSTRAINT <name> <keyword> (<columns>)".
Result<std::string> key_constraint_sql(SqlDialect dialect, std::span<const StructureColumn> columns,
                                       std::string_view name, std::string_view keyword,
                                       std::span<const std::string> names);

}  // namespace vesk::core
