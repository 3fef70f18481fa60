#include "core/dialect/cut_value_text.h"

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
  std::string preview(base::first_code_points(marker->prefix, 200));
  for (char& c : preview) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return CutDescription{std::move(preview), fmt::format("\u2026 (truncated, {})", size)};
}

std::optional<std::string> cut_value_text(std::string_view text) {
  auto description = describe_cut_value(text);
  if (!description) return std::nullopt;
  return description->preview + description->suffix;
}

}  // namespace vesk::core
