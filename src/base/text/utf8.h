#pragma once

#include <string>
#include <string_view>

namespace vesk::base {

bool is_valid_utf8(std::string_view text);

// Every maximal invalid sequence becomes U+FFFD, as the Unicode standard's
// "substitution of maximal subparts" practice says; valid text comes back as is.
std::string to_valid_utf8(std::string_view text);

}  // namespace vesk::base
