#pragma once

#include <string>
#include <string_view>

namespace vesk::base {

// Full Unicode lower-casing, independent of any locale. Invalid UTF-8 bytes
// become U+FFFD.
std::string to_lower_unicode(std::string_view text);

// Full Unicode upper-casing ("ß" becomes "SS"), independent of any locale.
// Invalid UTF-8 bytes become U+FFFD.
std::string to_upper_unicode(std::string_view text);

// The number of code points, counting each invalid UTF-8 sequence as one.
std::size_t count_code_points(std::string_view text);

// The text as code points, each invalid UTF-8 sequence as one U+FFFD, and
// back. For parsers that look at one character at a time.
std::u32string to_code_points(std::string_view text);
std::string from_code_points(std::u32string_view text);

// The first `count` code points (each invalid UTF-8 sequence counting as one).
std::string_view first_code_points(std::string_view text, std::size_t count);

}  // namespace vesk::base
