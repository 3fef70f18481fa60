#include "base/async/timeout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/async/mpsc_channel.h"
#include "base/async/oneshot.h"
#include "base/async/race.h"
#include "base/runtime/runtime.h"

namespace vesk::base {
namespace {

using std::chrono_literals::operator""ms;

Async<int> value_now(int value) { co_return value; }

Async<int> throw_now() {
  throw std::runtime_error("lost");
  co_return 0;
}

Async<void> wait_forever(OneshotReceiver<int> never, [[maybe_unused]] OneshotSender<int> alive) {
  co_await never.recv();
}

TEST(Timeout, GivesTheValueOrElapsed) {
  Runtime runtime(2);
  EXPECT_EQ(runtime.block_on(with_timeout(std::chrono::hours(1), value_now(3))), 3);
  auto [never_tx, never] = oneshot_channel<int>();
  auto [alive, alive_rx] = oneshot_channel<int>();
  auto outcome = runtime.block_on(with_timeout(10ms, wait_forever(std::move(never), std::move(alive))));
  EXPECT_FALSE(outcome.has_value());
  // The work was cancelled and its frame is gone by the time the limit is
  // reported.
  EXPECT_EQ(alive_rx.try_recv().error(), TryRecvError::Disconnected);
}

TEST(Timeout, TheWorksFailureIsRethrownAndACancelOfTheAwaitingTaskReachesTheWork) {
  Runtime runtime(2);
  EXPECT_THROW(runtime.block_on(with_timeout(std::chrono::hours(1), throw_now())), std::runtime_error);
  auto [never_tx, never] = oneshot_channel<int>();
  auto [alive, alive_rx] = oneshot_channel<int>();
  auto outcome = runtime.block_on(
      race(with_timeout(std::chrono::hours(1), wait_forever(std::move(never), std::move(alive))), value_now(2)));
  EXPECT_EQ(outcome.index(), 1u);
  EXPECT_EQ(alive_rx.try_recv().error(), TryRecvError::Disconnected);
}

TEST(Timeout, EachLimitPassesOnItsOwnTimeWhateverElseRuns) {
  // Limits come in farther and nearer than those already running; each must
  // pass no sooner than its own time, and a near one must not wait for a
  // far one.
  Runtime runtime(4);
  std::vector<OneshotSender<int>> keep;
  std::vector<JoinHandle<TimeoutResult<void>>> far;
  for (int i = 0; i < 3; ++i) {
    auto [never_tx, never] = oneshot_channel<int>();
    auto [alive, alive_rx] = oneshot_channel<int>();
    keep.push_back(std::move(never_tx));
    far.push_back(spawn(runtime.executor(), with_timeout(std::chrono::hours(1), wait_forever(std::move(never), std::move(alive)))));
  }
  const auto outcomes = runtime.block_on([]() -> Async<std::vector<bool>> {
    std::vector<bool> kept;
    for (const auto limit : {40ms, 5ms, 25ms, 1ms, 0ms}) {
      auto [never_tx, never] = oneshot_channel<int>();
      auto [alive, alive_rx] = oneshot_channel<int>();
      const auto start = std::chrono::steady_clock::now();
      auto outcome = co_await with_timeout(limit, wait_forever(std::move(never), std::move(alive)));
      kept.push_back(!outcome.has_value() && std::chrono::steady_clock::now() - start >= limit);
    }
    co_return kept;
  }());
  EXPECT_EQ(outcomes, std::vector<bool>(5, true));
  for (auto& handle : far) handle.abort();
}

TEST(Timeout, ALimitThatPassesAfterItsRuntimeIsGoneTellsNobody) {
  {
    Runtime runtime(2);
    auto [never_tx, never] = oneshot_channel<int>();
    auto [alive, alive_rx] = oneshot_channel<int>();
    auto [started, started_rx] = oneshot_channel<int>();
    auto task = [](OneshotReceiver<int> never, OneshotSender<int> alive, OneshotSender<int> started) -> Async<void> {
      started.send(1);
      co_await with_timeout(20ms, wait_forever(std::move(never), std::move(alive)));
    };
    spawn(runtime.executor(), task(std::move(never), std::move(alive), std::move(started)));
    runtime.block_on(started_rx.recv());
  }
  // Limits pass in the order of their deadlines: once this later one has
  // passed, the first was dealt with, and must not have reached the runtime
  // that is gone (the sanitizer sees a post into it).
  Runtime runtime(2);
  auto [never_tx, never] = oneshot_channel<int>();
  auto [alive, alive_rx] = oneshot_channel<int>();
  EXPECT_FALSE(runtime.block_on(with_timeout(40ms, wait_forever(std::move(never), std::move(alive)))).has_value());
}

TEST(Race, TheFirstToEndWinsAndItsExceptionIsRethrown) {
  Runtime runtime(2);
  auto first = runtime.block_on(race(value_now(1), sleep_for(std::chrono::hours(1))));
  ASSERT_EQ(first.index(), 0u);
  EXPECT_EQ(std::get<0>(first), 1);
  auto second = runtime.block_on(race(sleep_for(std::chrono::hours(1)), value_now(2)));
  EXPECT_EQ(second.index(), 1u);
  EXPECT_THROW(runtime.block_on(race(throw_now(), sleep_for(std::chrono::hours(1)))), std::runtime_error);
}

TEST(Race, ALosingReceiveNeverTakesAValue) {
  // Each value is sent from another thread just after a receive lost to a
  // zero timer, so values keep arriving while receives are being
  // cancelled. A receive that loses must leave its value in the channel:
  // nothing is lost and the order holds.
  Runtime runtime(4);
  constexpr int count = 500;
  auto [sender, receiver] = unbounded_channel<int>();
  std::atomic<int> lost_races{0};
  std::thread producer([sender = std::move(sender), &lost_races] {
    for (int i = 0, seen = 0; i < count; ++i) {
      while (lost_races.load() == seen) std::this_thread::yield();
      seen = lost_races.load();
      sender.send(i);
    }
  });
  const std::vector<int> taken = runtime.block_on([&receiver, &lost_races]() -> Async<std::vector<int>> {
    std::vector<int> taken;
    while (taken.size() < static_cast<std::size_t>(count)) {
      auto outcome = co_await race(receiver.recv(), sleep_for(std::chrono::steady_clock::duration::zero()));
      if (outcome.index() == 0) {
        taken.push_back(std::get<0>(outcome).value());
      } else {
        ++lost_races;
      }
    }
    co_return taken;
  }());
  producer.join();
  std::vector<int> expected(count);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(taken, expected);
}

}  // namespace
}  // namespace vesk::base
