#include "core/dialect/staged_value_literal.h"

#include "base/text/white_space.h"
#include "core/dialect/value_texts.h"

namespace vesk::core {

std::string staged_value_literal(ValueClass value_class, const std::optional<std::string>& value,
                                 bool backslash_escapes) {
  if (!value) return "NULL";
  if (value_class == ValueClass::Integer || value_class == ValueClass::Numeric) {
    const std::string_view trimmed = base::trim_white_space(*value);
    if (is_finite_number_text(trimmed)) return std::string(trimmed);
  }
  if (value_class == ValueClass::Bool) {
    if (const auto truth = parse_bool_text(*value)) return *truth ? "true" : "false";
  }
  std::string literal = "'";
  for (char c : *value) {
    if (c == '\'' || (c == '\\' && backslash_escapes)) literal += c;
    literal += c;
  }
  return literal + "'";
}

}  // namespace vesk::core
