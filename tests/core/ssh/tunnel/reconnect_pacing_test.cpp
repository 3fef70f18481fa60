/*
 * Feeds the pacing hand-made time points instead of a running clock, so pauses of up to 30 s are
 * checked to the millisecond without waiting.
 */
#include "core/ssh/tunnel/reconnect_pacing.h"

#include <gtest/gtest.h>

namespace vesk::core {
namespace {

using std::chrono::seconds;
using Clock = ReconnectPacing::Clock;

TEST(ReconnectPacing, FailuresInARowWaitLongerUpToThirtySeconds) {
  const Clock::time_point start{};
  ReconnectPacing pacing(start);
  EXPECT_TRUE(pacing.attempt_allowed(start));

  // Each attempt fails the moment it is allowed; the pause before the next.
  const int expected_pauses[] = {1, 2, 4, 8, 16, 30, 30};
  Clock::time_point now = start;
  for (const int pause : expected_pauses) {
    // Failures land at 0, 1, 3, 7, 15, 31 and 61 s, since `now` moves on by the pause just
    // checked.
    pacing.failed(now);
    EXPECT_FALSE(pacing.attempt_allowed(now + seconds(pause) - std::chrono::milliseconds(1))) << pause;
    now += seconds(pause);
    EXPECT_TRUE(pacing.attempt_allowed(now)) << pause;
  }
}

TEST(ReconnectPacing, ASuccessStartsThePausesOver) {
  const Clock::time_point start{};
  ReconnectPacing pacing(start);
  pacing.failed(start);
  pacing.failed(start + seconds(1));
  pacing.failed(start + seconds(3));
  pacing.succeeded();

  const Clock::time_point later = start + seconds(100);
  // After pauses of 1, 2 and 4 s a fourth failure in a row would wait 8 s.
  pacing.failed(later);
  EXPECT_FALSE(pacing.attempt_allowed(later + std::chrono::milliseconds(999)));
  EXPECT_TRUE(pacing.attempt_allowed(later + seconds(1)));
}

}  // namespace
}  // namespace vesk::core
