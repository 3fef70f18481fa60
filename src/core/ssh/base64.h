#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::core {

// Standard alphabet with "=" padding, no line breaks: the form known_hosts
// files and SSH key texts use.
std::string base64_encode(std::string_view bytes);

// Strict: padded to a multiple of four, no white space, nothing after the
// padding. Anything else is not a value.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vesk::core
