/*
 * Turns one cell into JSON, settling NULL and the marker forms before the value class is looked
 * at.
 */
#include "core/dialect/cell_json.h"

#include "base/json/parse.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/cut_value_text.h"
#include "core/dialect/value_texts.h"

namespace vesk::core {

namespace json = base::json;

json::Value cell_to_json(ValueClass value_class, const std::optional<std::string>& cell) {
  if (!cell) return nullptr;
  if (auto cut = cut_value_text(*cell)) return json::Object{{"$truncated", json::Value(*cut)}};
  if (const auto hex = binary_cell_hex(*cell)) return json::Object{{"$binary", json::Value(*hex)}};
  if (cell->starts_with(marked_text_prefix)) return json::Value(unmarked_text(*cell));
  if (value_class == ValueClass::Integer || value_class == ValueClass::Numeric || value_class == ValueClass::Json) {
    // A text that does not parse falls through to the plain string at the end, so an unreadable
    // number still reaches the reader as it stands.
    if (auto parsed = json::parse(*cell)) return std::move(*parsed);
  }
  if (value_class == ValueClass::Bool) {
    if (const auto truth = parse_bool_text(*cell)) return *truth;
  }
  return json::Value(*cell);
}

}  // namespace vesk::core
