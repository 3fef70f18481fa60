// The password presence cache: one secret-store lookup per key while the
// answer is fresh, whichever way the clock moved.

#include <gtest/gtest.h>

#include <chrono>

#include "server/dispatch/dispatcher_state.h"

namespace vesk::server {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(PasswordPresenceCache, AsksAgainOnlyAfterTenWholeSecondsOrAForget) {
  DispatcherState state;
  const auto start = std::chrono::steady_clock::time_point() + seconds(1000);
  int lookups = 0;
  PasswordPresence answer = PasswordPresence::Stored;
  auto ask = [&](std::chrono::steady_clock::duration offset, const char* key = "a") {
    return password_presence(state, key, start + offset, [&] {
      ++lookups;
      return answer;
    });
  };

  struct Step {
    std::chrono::steady_clock::duration offset;
    PasswordPresence store_says;
    PasswordPresence expected;
    int lookups_after;
  };
  const Step steps[] = {
      {seconds(0), PasswordPresence::Stored, PasswordPresence::Stored, 1},
      {milliseconds(9999), PasswordPresence::None, PasswordPresence::Stored, 1},
      // A reading before the lookup counts as fresh.
      {-seconds(30), PasswordPresence::None, PasswordPresence::Stored, 1},
      {seconds(10), PasswordPresence::Unreadable, PasswordPresence::Unreadable, 2},
      {seconds(15), PasswordPresence::None, PasswordPresence::Unreadable, 2},
  };
  for (const Step& step : steps) {
    answer = step.store_says;
    EXPECT_EQ(ask(step.offset), step.expected);
    EXPECT_EQ(lookups, step.lookups_after);
  }

  // Another key has an entry of its own; a forgotten key is asked again.
  answer = PasswordPresence::None;
  EXPECT_EQ(ask(seconds(15), "b"), PasswordPresence::None);
  EXPECT_EQ(lookups, 3);
  forget_connection_in_dispatcher(state, "a");
  EXPECT_EQ(ask(seconds(15)), PasswordPresence::None);
  EXPECT_EQ(lookups, 4);
}

}  // namespace
}  // namespace vesk::server
