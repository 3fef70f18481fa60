/*
 * Turns the marker text of a partly loaded value into something readable, and recognises such
 * readable texts again. parse_cut_marker yields the loaded prefix and the full length;
 * describe_cut_value makes a preview and a size note from them, and cut_value_text joins the two.
 * is_value_preview_text works from the finished text alone, so its notes, units and number shapes
 * must stay in step with the ones written here.
 */
#include "core/dialect/cut_value_text.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text/unicode_text.h"
#include "core/dialect/cell_texts.h"

namespace vesk::core {

std::string format_decimal_size(double number, std::string_view unit) {
  std::string text = fmt::format("{:.1f}", number);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return fmt::format("{} {}", text, unit);
}

std::string size_word(std::uint64_t bytes) {
  if (bytes < 1000) return fmt::format("{} bytes", bytes);
  if (bytes < 1000000) return format_decimal_size(static_cast<double>(bytes) / 1e3, "KB");
  if (bytes < 1000000000) return format_decimal_size(static_cast<double>(bytes) / 1e6, "MB");
  return format_decimal_size(static_cast<double>(bytes) / 1e9, "GB");
}

std::optional<CutDescription> describe_cut_value(std::string_view text) {
  const auto marker = parse_cut_marker(text);
  if (!marker) return std::nullopt;
  const std::string size = size_word(marker->full_length);
  if (is_binary_cell_text(marker->prefix)) return CutDescription{"", fmt::format("<binary, {}, truncated>", size)};
  // At most 200 code points are kept, counted in characters and not bytes. The loop below then
  // puts the preview on one line; a "\r\n" pair becomes two blanks.
  std::string preview(base::first_code_points(unmarked_text(marker->prefix), 200));
  for (char& c : preview) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return CutDescription{std::move(preview), fmt::format("\u2026 (truncated, {})", size)};
}

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A text `size_word` writes: "<n> bytes", or a number with at most one
// decimal and KB, MB or GB.
bool is_size_word(std::string_view text) {
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return false;
  const std::string_view number = text.substr(0, blank);
  const std::string_view unit = text.substr(blank + 1);
  if (unit == "bytes") return all_digits(number);
  if (unit != "KB" && unit != "MB" && unit != "GB") return false;
  const std::size_t point = number.find('.');
  if (point == std::string_view::npos) return all_digits(number);
  // The size test demands exactly one digit after the point: "1.5" has its point at 1 and size 3,
  // while "1.25" has size 4 and fails.
  return all_digits(number.substr(0, point)) && number.size() == point + 2 && all_digits(number.substr(point + 1));
}

}  // namespace

bool is_value_preview_text(std::string_view text) {
  constexpr std::string_view note = "\u2026 (truncated, ";
  if (text.ends_with(')')) {
    // The last note counts, since the preview before it may hold the same words. From "abc…
    // (truncated, 2 KB)" the piece tested is "2 KB", without the closing parenthesis.
    const std::size_t at = text.rfind(note);
    if (at != std::string_view::npos) {
      return is_size_word(text.substr(at + note.size(), text.size() - 1 - at - note.size()));
    }
  }
  constexpr std::string_view binary = "<binary, ";
  if (!text.starts_with(binary) || !text.ends_with('>')) return false;
  const std::string_view inside = text.substr(binary.size(), text.size() - binary.size() - 1);
  // 11 is the length of ", truncated" and 6 below that of " bytes". So "<binary, 1.5 KB,
  // truncated>" and "<binary, 12 bytes>" pass, but "<binary, 1.5 KB>" does not.
  if (inside.ends_with(", truncated")) return is_size_word(inside.substr(0, inside.size() - 11));
  return inside.ends_with(" bytes") && all_digits(inside.substr(0, inside.size() - 6));
}

std::optional<std::string> cut_value_text(std::string_view text) {
  auto description = describe_cut_value(text);
  if (!description) return std::nullopt;
  return description->preview + description->suffix;
}

}  // namespace vesk::core
