/*
 * Turns one row's cells into a title, an optional subtitle and a JSON object. The headings come
 * first: label columns are tried in a fixed priority, and key cells stand in when none has text.
 * The JSON pass then walks the columns in order, writing each cell as its column's value class
 * allows and falling back to a quoted string. Both passes share one test for cells held only in
 * part, which never become headings or JSON values.
 */
#include "engine/tables/row_sheet.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/json/value.h"
#include "base/json/writer.h"
#include "core/dialect/cell_texts.h"
#include "engine/runs/value_view.h"
#include "engine/tables/row_json.h"
#include "engine/tables/row_keys.h"

namespace vesk::engine {

namespace {

// Order is priority: an earlier label wins wherever its column stands in the table.
constexpr std::array<std::string_view, 5> label_names = {"name", "full_name", "title", "email", "label"};

bool held_in_part(const Cell& value) {
  return is_binary_marker(value) || (value && core::parse_cut_marker(*value).has_value());
}

bool has_text(const Cell& value) { return value && !value->empty() && !held_in_part(value); }

// Only `a` is folded, so `b` must already be lower case: "Email" matches "email", but not the
// reverse.
bool same_ascii_lower(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != b[i]) return false;
  }
  return true;
}

// JSON's number grammar: an optional minus, an integer part without
// leading zeros, an optional fraction and an optional exponent.
bool is_json_number(std::string_view text) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > start;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  // Leftover text means no number: "007" stops after its first zero and is refused, so it ends up
  // quoted with its zeros kept.
  return i == text.size();
}

std::string json_string(std::string_view text) { return base::json::to_string(base::json::Value(text)); }

// Text that does not parse as its class breaks out of the switch and is quoted, so "NaN" in a
// numeric column still gives valid JSON.
std::string json_value(const TableColumn& column, const Cell& value) {
  if (!value) return "null";
  switch (column.value_class) {
    case core::ValueClass::Integer:
    case core::ValueClass::Numeric:
      if (is_json_number(*value)) return *value;
      break;
    case core::ValueClass::Bool:
      if (auto flag = parse_bool_text(*value)) return *flag ? "true" : "false";
      break;
    case core::ValueClass::Json:
      if (auto pretty = pretty_json(*value)) return *pretty;
      break;
    default:
      break;
  }
  return json_string(*value);
}

// Line breaks inside a value keep the value indented under its key.
std::string indented(std::string_view text) {
  std::string out;
  for (const char c : text) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

}  // namespace

RowSheet row_sheet(std::span<const TableColumn> columns, const RowValues& values) {
  RowSheet sheet;
  auto text_of_label = [&](std::string_view label) -> std::optional<std::string> {
    for (std::size_t i = 0; i < columns.size() && i < values.size(); ++i) {
      if (same_ascii_lower(columns[i].name, label) && has_text(values[i])) return *values[i];
    }
    return std::nullopt;
  };
  // The array's size stands for "no label found" and also keeps the loop running.
  std::size_t titled = label_names.size();
  for (std::size_t l = 0; l < label_names.size() && titled == label_names.size(); ++l) {
    if (auto text = text_of_label(label_names[l])) {
      sheet.title = std::move(*text);
      titled = l;
    }
  }
  if (titled < label_names.size()) {
    // Labels before `titled` had no text, so the search resumes after it.
    for (std::size_t l = titled + 1; l < label_names.size() && !sheet.subtitle; ++l) {
      sheet.subtitle = text_of_label(label_names[l]);
    }
  } else {
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < columns.size() && i < values.size(); ++i) {
      // The filter also makes the sort's dereference of `pk_ordinal` valid.
      if (columns[i].pk_ordinal && has_text(values[i])) keys.push_back(i);
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [&](std::size_t a, std::size_t b) { return *columns[a].pk_ordinal < *columns[b].pk_ordinal; });
    // Cells "42" and "7" with ordinals 2 and 1 give "7 · 42".
    for (const std::size_t i : keys) {
      if (!sheet.title.empty()) sheet.title += " \xC2\xB7 ";
      sheet.title += *values[i];
    }
    if (sheet.title.empty()) sheet.title = "Row";
  }

  if (columns.empty()) {
    sheet.json = "{}";
    return sheet;
  }
  std::string lines;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // A row shorter than its columns yields null for the rest.
    const Cell value = i < values.size() ? values[i] : Cell{};
    if (held_in_part(value)) {
      sheet.json_omitted.push_back(columns[i].name);
      continue;
    }
    // Tests the text rather than `i`, since leading columns may have been omitted.
    if (!lines.empty()) lines += ",\n";
    lines += "  " + json_string(columns[i].name) + ": " + indented(json_value(columns[i], value));
  }
  sheet.json = "{\n" + lines + "\n}";
  return sheet;
}

}  // namespace vesk::engine
