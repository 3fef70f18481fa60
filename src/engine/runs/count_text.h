#pragma once
// Counts written for the owner: digits with a comma before every group of
// three from the right ("1,234,567").

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::engine {

std::string format_thousands(std::uint64_t count);

// "{count} {word}" with the word as given for 1 and with "s" added
// otherwise: "1 row", "1,234 rows".
std::string count_words(std::uint64_t count, std::string_view word);

}  // namespace vesk::engine
