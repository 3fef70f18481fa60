#pragma once
// Time limits of the steps that end a run or a session, and the run clock.
// An unresponsive server must not hold a run open, so each clean-up step is
// bounded and its failure or time-out is not reported.

#include <chrono>
#include <cstdint>

namespace vesk::core {

inline constexpr std::chrono::seconds transaction_probe_limit{3};
inline constexpr std::chrono::seconds cleanup_rollback_limit{3};
inline constexpr std::chrono::seconds connection_close_limit{1};

// Milliseconds since `start`; 0 if the clock went backwards.
inline std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
  const auto now = std::chrono::steady_clock::now();
  if (now < start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

}  // namespace vesk::core
