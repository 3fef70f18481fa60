#include "engine/clipboard/selection_summary.h"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <optional>
#include <string_view>

#include "engine/runs/count_text.h"

namespace vesk::engine {

namespace {

constexpr std::string_view separator = " \u00B7 ";

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The code point at the front (or back) and its byte length, for the white
// space trim; anything that is not a well-formed sequence ends the trim.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) return std::pair<char32_t, std::size_t>{b, 1};
  std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (length == 0 || i + length > text.size()) return std::nullopt;
  char32_t c = b & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
  }
  return std::pair<char32_t, std::size_t>{c, length};
}

std::string_view trim_space(std::string_view text) {
  while (!text.empty()) {
    auto front = decode_at(text, 0);
    if (!front || !is_unicode_space(front->first)) break;
    text.remove_prefix(front->second);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto back = decode_at(text, start);
    if (!back || start + back->second != text.size() || !is_unicode_space(back->first)) break;
    text.remove_suffix(back->second);
  }
  return text;
}

std::optional<double> read_number(std::string_view text) {
  text = trim_space(text);
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Out of range still reads: a huge number is infinity, a tiny one zero.
  if (error == std::errc::result_out_of_range && end == text.data() + text.size()) {
    return std::strtod(std::string(text).c_str(), nullptr);
  }
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string format_summary_number(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
  const double magnitude = std::fabs(number);
  if (magnitude < 1e15 && std::trunc(number) == number) {
    const std::string digits = format_thousands(static_cast<std::uint64_t>(magnitude));
    return number < 0 ? "-" + digits : digits;
  }
  std::string text = fmt::format("{:.4f}", number);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

SelectionSummary summarize_cells(std::span<const Cell> cells) {
  SelectionSummary summary;
  summary.cells = cells.size();
  bool all_numbers = true;
  double sum = 0;
  double min = std::nan("");
  double max = std::nan("");
  for (const Cell& cell : cells) {
    if (!cell) continue;
    ++summary.non_null;
    const std::optional<double> number = read_number(*cell);
    if (!number) {
      all_numbers = false;
      continue;
    }
    sum += *number;
    min = std::fmin(min, *number);
    max = std::fmax(max, *number);
  }
  summary.numeric = summary.non_null > 0 && all_numbers;
  summary.text = format_thousands(summary.cells) + " cells";
  if (summary.numeric) {
    summary.sum = sum;
    summary.average = sum / static_cast<double>(summary.non_null);
    summary.min = min;
    summary.max = max;
    summary.text += std::string(separator) + "Sum " + format_summary_number(summary.sum);
    summary.text += std::string(separator) + "Avg " + format_summary_number(summary.average);
    summary.text += std::string(separator) + "Min " + format_summary_number(summary.min);
    summary.text += std::string(separator) + "Max " + format_summary_number(summary.max);
  } else if (summary.non_null < summary.cells) {
    summary.text += std::string(separator) + format_thousands(summary.non_null) + " not NULL";
  }
  return summary;
}

}  // namespace vesk::engine
