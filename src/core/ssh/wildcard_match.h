#pragma once

#include <string_view>

namespace vesk::core {

// "*" any run of bytes (also none), "?" exactly one byte, every other byte
// itself; the whole text must be consumed. With `fold_ascii`, ASCII letters
// match without regard to case. Cost is the product of the two lengths,
// never exponential, whatever the pattern.
bool wildcard_match(std::string_view pattern, std::string_view text, bool fold_ascii);

}  // namespace vesk::core
