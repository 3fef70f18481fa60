/*
 * Follows spawned tasks through their handles: joined, aborted, detached, or owned by an
 * AbortOnDrop or a TaskSet. Many tests run `wait_for_release` on two oneshot channels: the test
 * keeps the sender that lets the task go on, and the receiver whose sender lives in the task's
 * frame. Nothing is ever sent on that second channel, so a nullopt from it means the frame was
 * destroyed. The test thread and the runtime's threads are ordered only by these channels, by
 * joins and by polling.
 */
#include "base/async/task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include <boost/asio/this_coro.hpp>

#include "base/async/oneshot.h"
#include "base/async/task_set.h"
#include "base/async/timeout.h"
#include "base/runtime/runtime.h"

namespace vesk::base {
namespace {

using std::chrono_literals::operator""ms;

Async<int> answer() { co_return 42; }

Async<int> fail() {
  throw std::runtime_error("broken");
  // Never reached, but it makes this function a coroutine. Without it the throw would leave the
  // call itself, before `spawn` had a task to hold the failure.
  co_return 0;
}

// Waits for `release` and gives what it got (-1 for a dropped sender).
// `alive` goes with the frame, so its receiver learns when the frame is gone.
Async<int> wait_for_release(OneshotReceiver<int> release, [[maybe_unused]] OneshotSender<int> alive) {
  auto value = co_await release.recv();
  co_return value.value_or(-1);
}

Async<void> relay(OneshotReceiver<int> from, OneshotSender<int> to) {
  auto value = co_await from.recv();
  to.send(value.value_or(-1));
}

// Starts `relay` and returns before it has done anything.
Async<void> start_relay(OneshotReceiver<int> from, OneshotSender<int> to) {
  // The returned handle dies at the end of this statement, so `relay` goes on with nobody holding
  // it.
  spawn(co_await boost::asio::this_coro::executor, relay(std::move(from), std::move(to)));
  co_return;
}

TEST(Task, JoinGivesTheValueOrTheFailure) {
  Runtime runtime(2);
  auto ok = runtime.block_on([]() -> Async<JoinResult<int>> {
    co_return co_await spawn(co_await boost::asio::this_coro::executor, answer()).join();
  }());
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 42);

  auto failed = spawn(runtime.executor(), fail()).join_blocking();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, JoinError::Kind::Failed);
  EXPECT_EQ(failed.error().message(), "broken");
}

TEST(Task, RunsOnAfterItsSpawnerReturnedAndItsHandleWasDropped) {
  Runtime runtime(2);
  auto [release, release_rx] = oneshot_channel<int>();
  auto [result_tx, result_rx] = oneshot_channel<int>();
  runtime.block_on(start_relay(std::move(release_rx), std::move(result_tx)));
  // Sent only after `block_on` has returned, so the spawner has ended while `relay` still waits.
  // The 7 goes through `relay` into `result_tx`; had the dropped handle ended the task, the
  // receive below would give nullopt.
  release.send(7);
  EXPECT_EQ(runtime.block_on(result_rx.recv()), 7);
}

TEST(Task, AbortEndsTheTaskAndDropsItsFrame) {
  Runtime runtime(2);
  auto [release, release_rx] = oneshot_channel<int>();
  auto [alive, alive_rx] = oneshot_channel<int>();
  auto handle = spawn(runtime.executor(), wait_for_release(std::move(release_rx), std::move(alive)));
  // May land before the task first runs or during its wait. Nothing is sent on `release`, so the
  // task cannot finish with a value first.
  handle.abort();
  auto result = std::move(handle).join_blocking();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, JoinError::Kind::Aborted);
  EXPECT_EQ(runtime.block_on(alive_rx.recv()), std::nullopt);
  // The receiver had moved into the task, so the sender sees it closed once the frame is gone.
  EXPECT_TRUE(release.is_closed());
}

TEST(Task, AbortAfterTheEndKeepsTheValue) {
  Runtime runtime(2);
  auto handle = spawn(runtime.executor(), answer());
  while (!handle.is_finished()) std::this_thread::yield();
  // The loop above has seen the task end, so this abort comes late for sure. Without that wait it
  // could win, and the join would give Aborted instead of 42.
  handle.abort();
  EXPECT_EQ(std::move(handle).join_blocking(), 42);
}

TEST(Task, DroppingTheHandleDetachesButDroppingAnAbortOnDropAborts) {
  Runtime runtime(2);
  auto [release_detached, detached_rx] = oneshot_channel<int>();
  auto [detached_alive, detached_alive_rx] = oneshot_channel<int>();
  auto [release_owned, owned_rx] = oneshot_channel<int>();
  auto [owned_alive, owned_alive_rx] = oneshot_channel<int>();
  {
    auto detached = spawn(runtime.executor(), wait_for_release(std::move(detached_rx), std::move(detached_alive)));
    // Both handles go at the closing brace, and neither task was released, so only the kind of
    // handle can make their fates differ.
    AbortOnDrop owned(spawn(runtime.executor(), wait_for_release(std::move(owned_rx), std::move(owned_alive))));
  }
  // The owned task's frame goes; the detached one still waits for its value.
  EXPECT_EQ(runtime.block_on(owned_alive_rx.recv()), std::nullopt);
  EXPECT_FALSE(release_detached.is_closed());
  // Lets the detached task end by itself; without this its frame would stay and the last receive
  // would not return.
  release_detached.send(1);
  EXPECT_EQ(runtime.block_on(detached_alive_rx.recv()), std::nullopt);
}

TEST(Task, GivingUpAJoinOfAnOwnedTaskAbortsIt) {
  Runtime runtime(2);
  auto [release, release_rx] = oneshot_channel<int>();
  auto [alive, alive_rx] = oneshot_channel<int>();
  auto waited = runtime.block_on([](OneshotReceiver<int> rx, OneshotSender<int> alive) -> Async<bool> {
    AbortOnDrop owned(spawn(co_await boost::asio::this_coro::executor, wait_for_release(std::move(rx), std::move(alive))));
    // Joining through the moved `owned` hands the task to the join, so cancelling the join at the
    // limit must end the task too. The test still holds `release`: were it dropped, the task would
    // end by itself with -1 and its vanished frame would prove nothing.
    auto outcome = co_await with_timeout(10ms, std::move(owned).join());
    co_return outcome.has_value();
  }(std::move(release_rx), std::move(alive)));
  EXPECT_FALSE(waited);
  EXPECT_EQ(runtime.block_on(alive_rx.recv()), std::nullopt);
}

TEST(TaskSet, DroppingTheSetAbortsEveryTaskAndEndedTasksLeaveIt) {
  Runtime runtime(4);
  constexpr int count = 8;
  std::vector<OneshotSender<int>> releases;
  std::vector<OneshotReceiver<int>> alive;
  {
    TaskSet set;
    for (int i = 0; i < count; ++i) {
      auto [release, release_rx] = oneshot_channel<int>();
      auto [alive_tx, alive_rx] = oneshot_channel<int>();
      set.spawn(runtime.executor(), wait_for_release(std::move(release_rx), std::move(alive_tx)));
      releases.push_back(std::move(release));
      alive.push_back(std::move(alive_rx));
    }
    // Exact without waiting: no task can end before its release, and all eight senders are still
    // held.
    EXPECT_EQ(set.size(), static_cast<std::size_t>(count));
    // One task ends by itself and leaves the set.
    releases[0].send(1);
    // The frame can be gone a moment before the set has let go of the task, so the loop below
    // polls for 7 instead of checking once.
    EXPECT_EQ(runtime.block_on(alive[0].recv()), std::nullopt);
    while (set.size() != count - 1) std::this_thread::yield();
  }
  // Starts at 1 because task 0 ended by itself. The other seven were never released, so only the
  // set's end can have taken their frames.
  for (int i = 1; i < count; ++i) {
    EXPECT_EQ(runtime.block_on(alive[i].recv()), std::nullopt);
    EXPECT_TRUE(releases[i].is_closed());
  }
}

}  // namespace
}  // namespace vesk::base
