#pragma once

#include <string>
#include <string_view>

namespace vesk::engine {

// Every "%" with two hexadecimal digits (either case) becomes that byte; a
// "%" without them stays, and "+" stays "+". The bytes are then read as
// UTF-8, invalid sequences becoming U+FFFD, so a pasted URL never yields
// invalid text.
std::string percent_decode(std::string_view text);

// Keeps A-Z, a-z, 0-9 and "-._~"; every other byte becomes "%" and two
// upper-case hexadecimal digits, so the text can stand in any part of a URL.
std::string percent_encode_component(std::string_view text);

}  // namespace vesk::engine
