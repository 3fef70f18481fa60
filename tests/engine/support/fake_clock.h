#pragma once

#include <chrono>

#include "base/async/async.h"
#include "base/async/watch.h"
#include "engine/store/clock.h"

namespace vesk::test {

// An engine clock that moves only when the test says so.
class FakeClock final : public engine::Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;

  struct Now {
    Duration time{};
    int sleeps_started = 0;
  };

  base::Async<void> sleep(Duration duration) override {
    auto receiver = state_.subscribe();
    Duration target{};
    state_.send_if_modified([&](Now& now) {
      target = now.time + duration;
      ++now.sleeps_started;
      return true;
    });
    co_await receiver.wait_for([target](const Now& now) { return now.time >= target; });
  }

  void advance(Duration by) {
    state_.send_if_modified([by](Now& now) {
      now.time += by;
      return true;
    });
  }

  // Until `count` sleeps have begun, so that time passed afterwards counts
  // for them.
  base::Async<void> wait_for_sleeps(int count) {
    auto receiver = state_.subscribe();
    co_await receiver.wait_for([count](const Now& now) { return now.sleeps_started >= count; });
  }

  int sleeps_started() const { return state_.borrow().sleeps_started; }

 private:
  base::WatchSender<Now> state_ = base::watch_channel<Now>(Now{}).first;
};

}  // namespace vesk::test
