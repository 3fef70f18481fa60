#pragma once
// The designer's check of the SQL texts the owner types into a column or a
// check (a type, a default, an expression): each must be one fragment that
// cannot end the statement it is written into, open a comment, or add a
// column of its own.

#include <optional>
#include <string>
#include <string_view>

#include "core/schema/schema_change.h"

namespace vesk::engine {

inline constexpr std::string_view data_type_label = "The data type";
inline constexpr std::string_view default_value_label = "The default value";
inline constexpr std::string_view check_expression_label = "The check expression";

// None when the text passes, else the sentence, which begins with `label`.
// `backslash_escapes`: a backslash inside a '…' or "…" quote takes the next
// character in (MySQL's reading); backticks never escape.
std::optional<std::string> check_sql_fragment(std::string_view label, std::string_view text, bool backslash_escapes);

// The first failure over the change's typed texts: each column's type, then
// its default; a check's expression. Other changes carry none.
std::optional<std::string> check_designer_texts(const core::SchemaChange& change, bool backslash_escapes);

}  // namespace vesk::engine
