#pragma once

#include <string>
#include <string_view>

namespace vesk::base {

// The text in double quotes with backslash escapes, as messages quote a value
// the owner gave: "\"", "\\", "\n", "\r", "\t", "\0", and other control
// characters as "\u{1b}". Invalid UTF-8 is written as U+FFFD.
std::string debug_quoted(std::string_view text);

}  // namespace vesk::base
