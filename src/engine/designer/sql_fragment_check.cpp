/*
 * Scans a typed SQL text once, byte by byte, tracking the open quote and the bracket depth, and
 * returns a sentence at the first thing that could reach beyond the fragment. The change-level
 * check picks the typed texts out of each kind of change and runs them through that scan, stopping
 * at the first failure.
 */
#include "engine/designer/sql_fragment_check.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>

namespace vesk::engine {

namespace {

std::optional<std::string> check_column_spec(const core::ColumnSpec& spec, bool backslash_escapes) {
  if (auto failed = check_sql_fragment(data_type_label, spec.type_name, backslash_escapes)) return failed;
  if (spec.default_value) return check_sql_fragment(default_value_label, *spec.default_value, backslash_escapes);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_sql_fragment(std::string_view label, std::string_view text, bool backslash_escapes) {
  // Every character that matters here is ASCII, and no byte of a multi-byte
  // UTF-8 sequence is, so reading bytes reads the characters.
  char quote = 0;
  std::uint64_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      // Skipping the next byte keeps an escaped quote from closing the text. A backslash as the
      // last byte ends the loop with the quote still open, which is reported as unclosed.
      if (backslash_escapes && quote != '`' && c == '\\') {
        ++i;
      } else if (c == quote) {
        // A doubled quote needs no case of its own: in 'it''s' the second quote closes and the
        // third opens again, so the text passes.
        quote = 0;
      }
      continue;
    }
    // The zero byte stands in past the end, so a final "-" or "/" is not taken for the start of a
    // comment.
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (c) {
      case '\'':
      case '"':
      case '`':
        quote = c;
        break;
      case '(':
        ++depth;
        break;
      case ')':
        // Refused before the decrement, since the depth is unsigned and would wrap around below
        // zero.
        if (depth == 0) return fmt::format("{} has a closing bracket with no opening one", label);
        --depth;
        break;
      case ',':
        // Commas inside brackets belong to the type or expression: numeric(10,2) passes, while
        // "int, b int" is refused at its comma.
        if (depth == 0) {
          return fmt::format("{} cannot contain a comma outside parentheses. Describe one column at a time", label);
        }
        break;
      case ';':
        return fmt::format("{} cannot contain a semicolon outside quotes", label);
      case '-':
        if (next == '-') return fmt::format("{} cannot contain a comment", label);
        break;
      case '/':
        if (next == '*') return fmt::format("{} cannot contain a comment", label);
        break;
      default:
        break;
    }
  }
  // Catches what the loop cannot judge until the end, such as "'abc" or "f(1".
  if (quote != 0 || depth > 0) return fmt::format("{} has an unclosed quote or bracket", label);
  return std::nullopt;
}

std::optional<std::string> check_designer_texts(const core::SchemaChange& change, bool backslash_escapes) {
  if (const auto* add = change.as<core::SchemaChange::AddColumn>()) return check_column_spec(add->spec, backslash_escapes);
  if (const auto* changed = change.as<core::SchemaChange::ChangeColumn>()) {
    return check_column_spec(changed->spec, backslash_escapes);
  }
  if (const auto* create = change.as<core::SchemaChange::CreateTable>()) {
    for (const core::ColumnSpec& column : create->columns) {
      if (auto failed = check_column_spec(column, backslash_escapes)) return failed;
    }
    return std::nullopt;
  }
  if (const auto* check = change.as<core::SchemaChange::Check>()) {
    return check_sql_fragment(check_expression_label, check->expression, backslash_escapes);
  }
  return std::nullopt;
}

}  // namespace vesk::engine
