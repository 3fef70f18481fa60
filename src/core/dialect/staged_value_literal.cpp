#include "core/dialect/staged_value_literal.h"

#include "base/text/utf8.h"
#include "base/text/white_space.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/value_texts.h"
#include "core/transfer/encode/cell_encoders.h"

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

namespace {

// "-0", "-0.0", "-0e5": a zero with its sign, which only a float keeps.
bool is_negative_zero_text(std::string_view text) {
  if (!text.starts_with('-')) return false;
  for (char c : text.substr(1)) {
    if (c == 'e' || c == 'E') break;
    if (c != '0' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::string sql_value_literal(EngineKind engine, ValueClass value_class, const std::optional<std::string>& value,
                              bool backslash_escapes) {
  if (!value) return "NULL";
  // NUL cannot stand in a quoted literal; bytes that are not UTF-8 would
  // not survive the way to the clipboard or a file as text; and clients
  // that read SQLite scripts by lines drop a carriage return before a line
  // feed: such texts take the forms that write every byte.
  const bool sqlite_line_break = engine == EngineKind::Sqlite && value->find('\r') != std::string::npos;
  if (value->find('\0') != std::string::npos || sqlite_line_break || !base::is_valid_utf8(*value)) {
    std::string literal;
    append_text_literal(literal, engine, unmarked_text(*value));
    return literal;
  }
  if ((value_class == ValueClass::Integer || value_class == ValueClass::Numeric) && engine != EngineKind::Sqlite &&
      is_negative_zero_text(base::trim_white_space(*value))) {
    return staged_value_literal(ValueClass::Text, value, backslash_escapes);
  }
  return staged_value_literal(value_class, value, backslash_escapes);
}

}  // namespace vesk::core
