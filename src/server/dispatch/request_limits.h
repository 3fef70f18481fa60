#pragma once
// The limits a method checks before any work. Each gives the refusal's
// message; the caller answers it with kind "refused" and changes nothing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::server {

inline constexpr std::size_t max_tab_ids = 1000;

// "{label} can be at most {max} characters" when `text` holds more than
// `max` characters (Unicode scalar values, not bytes); exactly `max` passes.
std::optional<std::string> check_max_chars(std::string_view label, std::string_view text, std::size_t max);

// "ids can hold at most 1000 entries" when a list of tab ids is longer.
std::optional<std::string> check_max_ids(std::size_t count);

}  // namespace vesk::server
