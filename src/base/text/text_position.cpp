/*
 * Derives line and column from the bytes before the offset alone.
 */
#include "base/text/text_position.h"

#include <algorithm>

namespace vesk::base {

TextPosition position_after(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  const std::size_t last_break = before.rfind('\n');
  const std::size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
  TextPosition position;
  position.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  position.column = before.size() - line_start;
  return position;
}

}  // namespace vesk::base
