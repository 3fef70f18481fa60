/*
 * Turns a byte count into short display text by dividing by 1024 until the value fits a unit.
 */
#include "engine/connections/byte_size.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace vesk::engine {

std::string format_byte_size(std::uint64_t bytes) {
  if (bytes == 1) return "1 byte";
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  static constexpr std::array<std::string_view, 5> units{"KB", "MB", "GB", "TB", "PB"};
  double size = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // 5242880 bytes start as 5120 KB; one more division gives 5, printed as "5.0 MB".
  while (size >= 1024.0 && unit + 1 < units.size()) {
    size /= 1024.0;
    ++unit;
  }
  if (size < 10.0) return fmt::format("{:.1f} {}", size, units[unit]);
  return fmt::format("{:.0f} {}", size, units[unit]);
}

}  // namespace vesk::engine
