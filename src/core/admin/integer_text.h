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

// A boolean read from a cell that the server sent as text: true when the
// text, white space around it trimmed, is exactly "true" or one of the single
// characters "Y", "y", "t" and "1". PostgreSQL's casts give "true"/"false",
// MySQL's "1"/"0" and its privilege columns "Y"/"N", SQLite's "1"/"0"; every
// other text (TRUE, T, yes, 2, an empty text) and an absent cell read false.
bool is_true_text(std::optional<std::string_view> text);

}  // namespace vesk::core
