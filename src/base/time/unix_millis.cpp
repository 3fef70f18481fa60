/*
 * Converts the system clock's reading to unsigned milliseconds.
 */
#include "base/time/unix_millis.h"

#include <chrono>

namespace vesk::base {

std::uint64_t unix_time_ms() noexcept {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // Cast to unsigned, a negative count would become a huge value.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace vesk::base
