#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::core {

// A count read from a cell that the server sent as text: white space around
// it trimmed, anything from the first "." dropped, then an optional sign and
// ASCII digits that fit a signed 64-bit integer. A negative count reads as 0;
// anything else (no digits, a lone sign, another character, an overflow)
// gives no count, as does an absent cell.
std::optional<std::uint64_t> is_integer_text(std::optional<std::string_view> text);

}  // namespace vesk::core
