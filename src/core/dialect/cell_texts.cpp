/*
 * Writes and reads the marker texts that carry binary, cut and NUL-led values through ordinary
 * strings, and tells which column types hold binary data. Each writer has a reader that undoes it:
 * the hex digits, the length and loaded prefix, or the text behind its mark. The readers return
 * nothing or the unchanged text when the form does not match, and the views they return point into
 * the caller's text, which must outlive them.
 */
#include "core/dialect/cell_texts.h"

#include <array>
#include <charconv>

#include "core/sql/sql_words.h"

namespace vesk::core {

namespace {

// MySQL's binary and spatial types and bytea, which SQLite columns are read
// by too. On PostgreSQL, bit, point and polygon are ordinary types with a
// text form; only bytea is binary.
constexpr std::array<std::string_view, 16> binary_or_spatial_names = {
    "bit",      "blob",     "bytea",     "point",      "binary",     "polygon",         "tinyblob",
    "longblob", "geometry", "varbinary", "mediumblob", "linestring", "multipoint",      "multipolygon",
    "multilinestring",      "geometrycollection",
};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool is_binary_or_spatial_type(EngineKind engine, const GridColumn& column) {
  // Needed before the list is read: a bit column classed as yes/no would otherwise match "bit".
  if (column.value_class == ValueClass::Bool) return false;
  // The base name: a structure writes the full type ("varbinary(16)",
  // "bit(8)", "blob unsigned" never occurs but costs nothing).
  std::string_view base = column.data_type;
  // Without a bracket or space the search gives npos, and substr then keeps the whole name.
  base = base.substr(0, base.find_first_of("( "));
  if (base.empty()) return false;
  if (engine == EngineKind::Postgres) return ascii_iequals(base, "bytea");
  // Asked once per cell by imports and exports: no lowered copy is made.
  for (std::string_view name : binary_or_spatial_names) {
    if (ascii_iequals(base, name)) return true;
  }
  return false;
}

std::string encode_binary_cell(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(binary_cell_prefix);
  out.reserve(binary_cell_prefix.size() + 2 * bytes.size());
  for (char c : bytes) {
    // Unsigned first: a plain char may be negative, and its shift would index before the digits.
    // The byte 0xAF gives "a", then "f".
    const auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

std::string marked_text(std::string text) {
  // The mark itself begins with NUL, so marking twice adds a second mark; mark a text once only.
  if (text.starts_with('\0')) text.insert(0, marked_text_prefix);
  return text;
}

void mark_nul_text(std::optional<std::string>& cell) {
  if (cell && cell->starts_with('\0')) cell->insert(0, marked_text_prefix);
}

std::string_view unmarked_text(std::string_view text) {
  if (text.starts_with(marked_text_prefix)) text.remove_prefix(marked_text_prefix.size());
  return text;
}

std::optional<std::string> unmarked_cell(std::optional<std::string> cell) {
  // Takes off a single mark, so a text that begins with NUL behind it comes back whole.
  if (cell && cell->starts_with(marked_text_prefix)) cell->erase(0, marked_text_prefix.size());
  return cell;
}

std::string binary_size_text(std::uint64_t byte_count) {
  return "<binary, " + std::to_string(byte_count) + " bytes>";
}

std::optional<std::string_view> binary_cell_hex(std::string_view text) {
  if (!text.starts_with(binary_cell_prefix)) return std::nullopt;
  const std::string_view digits = text.substr(binary_cell_prefix.size());
  if (digits.size() % 2 != 0) return std::nullopt;
  for (char c : digits) {
    if (!is_hex_digit(c)) return std::nullopt;
  }
  return digits;
}

bool is_binary_cell_text(std::string_view text) { return binary_cell_hex(text).has_value(); }

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  // A lone "+" is empty after this and is refused below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  // Only digits are left here, so the error that remains is overflow: 18446744073709551616 is
  // refused, one less is read.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<CutMarker> parse_cut_marker(std::string_view text) {
  if (!text.starts_with(cut_cell_prefix)) return std::nullopt;
  const std::string_view rest = text.substr(cut_cell_prefix.size());
  // The first colon ends the length and later ones belong to the prefix: "12:a:b" gives 12 and
  // "a:b".
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto length = parse_unsigned_decimal(rest.substr(0, colon));
  if (!length) return std::nullopt;
  return CutMarker{*length, rest.substr(colon + 1)};
}

std::string cut_cell_text(std::uint64_t full_length, std::string_view prefix) {
  std::string out(cut_cell_prefix);
  out += std::to_string(full_length);
  out += ':';
  out += prefix;
  return out;
}

}  // namespace vesk::core
