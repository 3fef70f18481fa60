/*
 * Turns raw cell values and search counts into short texts for a person. A value is tried as a
 * binary cell first, then as one with a cut marker, and last as plain text. Preview lengths count
 * code points, not bytes, so text outside ASCII gets the same room.
 */
#include "engine/search/search_words.h"

#include <algorithm>
#include <fmt/format.h>

#include "base/text/unicode_text.h"
#include "core/dialect/cell_texts.h"

namespace vesk::engine {

namespace {

std::string binary_preview(std::string_view value) {
  const std::optional<std::string_view> hex = core::binary_cell_hex(value);
  // Two hex digits make one byte, so eight digits read as 4 bytes; without an even run of digits
  // no size is given.
  if (hex && hex->size() % 2 == 0) return fmt::format("<binary, {} bytes>", hex->size() / 2);
  return "<binary>";
}

std::string two_decimals(double number, std::string_view unit) {
  std::string text = fmt::format("{:.2f}", number);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text + " " + std::string(unit);
}

}  // namespace

std::string preview_size_text(std::uint64_t bytes) {
  const auto n = static_cast<double>(bytes);
  if (bytes < 1000) return fmt::format("{} bytes", bytes);
  if (bytes < 1'000'000) return two_decimals(n / 1e3, "KB");
  if (bytes < 1'000'000'000) return two_decimals(n / 1e6, "MB");
  return two_decimals(n / 1e9, "GB");
}

std::string preview_search_value(std::string_view value) {
  if (value.starts_with(core::binary_cell_prefix)) return binary_preview(value);
  if (std::optional<core::CutMarker> cut = core::parse_cut_marker(value)) {
    if (cut->prefix.starts_with(core::binary_cell_prefix)) {
      return fmt::format("<binary, {} bytes>", cut->full_length);
    }
    std::string prefix(base::first_code_points(cut->prefix, search_preview_chars));
    // Each line break character becomes one space, which keeps the preview on one line; "\r\n"
    // gives two.
    std::replace_if(prefix.begin(), prefix.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return fmt::format("{}\u2026 (truncated, {})", prefix, preview_size_text(cut->full_length));
  }
  // A value of exactly 160 code points comes back whole; one of 161 loses its last and gains the
  // ellipsis.
  if (base::count_code_points(value) <= search_preview_chars) return std::string(value);
  return std::string(base::first_code_points(value, search_preview_chars)) + "\u2026";
}

std::string table_count_text(std::uint64_t count) {
  return count == 1 ? std::string("1 table") : fmt::format("{} tables", count);
}

std::string search_summary_words(std::string_view text, const SearchSummaryCounts& counts) {
  const std::string found = counts.tables_matched == 0
                                ? fmt::format("No matches for \u201c{}\u201d", text)
                                : fmt::format("Found in {}", table_count_text(counts.tables_matched));
  // Cancelling is tested first, so a search both cancelled and capped reads as "Stopped."
  if (counts.cancelled) return fmt::format("{}. Stopped.", found);
  if (counts.capped) {
    return fmt::format("{}. Stopped at {} with matches; narrow the search to see the rest.", found,
                       table_count_text(counts.tables_matched));
  }
  return fmt::format("{}, {} searched.", found, table_count_text(counts.tables_searched));
}

}  // namespace vesk::engine
