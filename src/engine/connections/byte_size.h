#pragma once

#include <cstdint>
#include <string>

namespace vesk::engine {

// "1 byte", "{n} bytes" below 1024, else 1024-based KB, MB, GB, TB or PB
// (the last unit takes any size), one decimal below 10 ("1.5 KB") and none
// from 10 on ("512 MB").
std::string format_byte_size(std::uint64_t bytes);

}  // namespace vesk::engine
