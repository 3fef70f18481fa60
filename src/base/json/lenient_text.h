#pragma once
// Text passes that turn the JSON of hand-edited files into strict JSON.
// Strings are kept whole: a string starts at a double quote met outside a
// string and ends at the next one that is not escaped.

#include <string>
#include <string_view>

namespace vesk::base::json {

// While `in_string`, copies the character at `i` (with the one after a
// backslash) and notes where the string ends; true when it copied.
bool copy_string_character(std::string_view text, std::size_t& i, std::string& out, bool& in_string);

// Outside strings, drops a comma whose next character that is not Unicode
// White_Space closes an object or an array; the white space stays. A comma
// followed only by white space up to the end stays.
std::string drop_trailing_commas(std::string_view text);

}  // namespace vesk::base::json
