#pragma once

#include <cstddef>
#include <string_view>

namespace vesk::core {

// Byte length of the code point at `pos` when it is Unicode white space, else 0.
std::size_t unicode_space_at(std::string_view text, std::size_t pos);

// Cuts Unicode white space from both ends.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace vesk::core
