#pragma once

#include <algorithm>
#include <chrono>

namespace vesk::core {

// When a tunnel may try to connect its dropped SSH session again: at once
// the first time, then, after failures in a row, 1, 2, 4, 8, 16 and from
// there every 30 seconds later. A success starts the pauses over.
class ReconnectPacing {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ReconnectPacing(Clock::time_point start) : next_attempt_(start) {}

  bool attempt_allowed(Clock::time_point now) const { return now >= next_attempt_; }
  void failed(Clock::time_point now) {
    next_attempt_ = now + pause_;
    pause_ = std::min<Clock::duration>(pause_ * 2, longest_pause);
  }
  void succeeded() { pause_ = first_pause; }

  static constexpr Clock::duration first_pause = std::chrono::seconds(1);
  static constexpr Clock::duration longest_pause = std::chrono::seconds(30);

 private:
  Clock::duration pause_ = first_pause;
  Clock::time_point next_attempt_;
};

}  // namespace vesk::core
