#pragma once

#include <cstdint>

namespace vesk::base {

// Wall-clock milliseconds since the Unix epoch; 0 when the clock reads an
// earlier time.
std::uint64_t unix_time_ms() noexcept;

}  // namespace vesk::base
