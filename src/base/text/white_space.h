#pragma once

#include <string_view>

namespace vesk::base {

namespace detail {
// A printable ASCII character is never white space. Most values begin and
// end with one, and the checks that run once per cell of an import then
// skip the call.
constexpr bool is_plain_ascii(char c) { return c > ' ' && c < '\x7f'; }
std::string_view trim_white_space_start_slow(std::string_view text);
std::string_view trim_white_space_end_slow(std::string_view text);
}  // namespace detail

// Trimming by the Unicode White_Space property (not only ASCII blanks), so a
// no-break space or an ideographic space around SQL text goes too. Invalid
// UTF-8 at either end is kept: it is not white space.
inline std::string_view trim_white_space_start(std::string_view text) {
  if (!text.empty() && detail::is_plain_ascii(text.front())) return text;
  return detail::trim_white_space_start_slow(text);
}
inline std::string_view trim_white_space_end(std::string_view text) {
  if (!text.empty() && detail::is_plain_ascii(text.back())) return text;
  return detail::trim_white_space_end_slow(text);
}
inline std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_start(trim_white_space_end(text));
}
// Whether any character of the text has that property.
bool contains_white_space(std::string_view text);

}  // namespace vesk::base
