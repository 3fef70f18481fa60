/*
 * Formats counts for display, with thousands commas and a plural "s".
 */
#include "engine/runs/count_text.h"

#include <string_view>

namespace vesk::engine {

std::string format_thousands(std::uint64_t count) {
  const std::string digits = std::to_string(count);
  std::string text;
  text.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Compares the digits still to write with three: for 1234 the comma falls at index 1, where
    // three remain. Without i > 0, 123 would begin with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string count_words(std::uint64_t count, std::string_view word) {
  std::string text = format_thousands(count);
  text += ' ';
  text += word;
  if (count != 1) text += 's';
  return text;
}

}  // namespace vesk::engine
