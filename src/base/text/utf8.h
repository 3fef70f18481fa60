#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::base {

bool is_valid_utf8(std::string_view text);

// The offset of the first byte that does not begin a valid sequence, or
// nothing for valid text.
std::optional<std::size_t> first_invalid_utf8_byte(std::string_view text);

// Every maximal invalid sequence becomes U+FFFD, as the Unicode standard's
// "substitution of maximal subparts" practice says; valid text comes back as is.
std::string to_valid_utf8(std::string_view text);

// The size in bytes of `to_valid_utf8(text)`, counted without building it.
std::size_t valid_utf8_size(std::string_view text);

}  // namespace vesk::base
