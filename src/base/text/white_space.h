#pragma once

#include <string_view>

namespace vesk::base {

// Trimming by the Unicode White_Space property (not only ASCII blanks), so a
// no-break space or an ideographic space around SQL text goes too. Invalid
// UTF-8 at either end is kept: it is not white space.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
// Whether any character of the text has that property.
bool contains_white_space(std::string_view text);

}  // namespace vesk::base
