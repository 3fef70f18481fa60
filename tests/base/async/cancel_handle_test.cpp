#include "base/async/cancel_handle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "base/async/mpsc_channel.h"
#include "base/async/oneshot.h"
#include "base/async/race.h"
#include "base/async/task.h"
#include "base/async/timeout.h"
#include "base/runtime/runtime.h"

namespace vesk::base {
namespace {

using std::chrono_literals::operator""ms;

Async<bool> cancelled_within(CancelHandle handle, std::chrono::milliseconds limit) {
  auto outcome = co_await with_timeout(limit, handle.cancelled());
  co_return outcome.has_value();
}

// Waits on the handle, then reports whether the cancel was visible once woken.
Async<bool> wait_cancelled_then_check(CancelHandle handle) {
  co_await handle.cancelled();
  co_return handle.is_cancelled();
}

Async<void> wait_finished(CancelHandle handle, UnboundedSender<int> woken, int id) {
  co_await handle.wait();
  woken.send(id);
}

Async<bool> same_handle_as_current(CancelHandle expected) {
  auto current = co_await current_cancel_handle();
  co_return current.has_value() && *current == expected;
}

Async<bool> has_current_handle() { co_return (co_await current_cancel_handle()).has_value(); }

TEST(CancelHandle, CancelBeforeAnyWaitIsSeenAtOnceAndTwiceChangesNothing) {
  Runtime runtime(2);
  CancelHandle handle;
  EXPECT_FALSE(handle.is_cancelled());
  handle.cancel();
  handle.cancel();
  EXPECT_TRUE(handle.is_cancelled());
  EXPECT_TRUE(runtime.block_on(cancelled_within(handle, std::chrono::milliseconds(60'000))));
  // A copy shares the record.
  CancelHandle copy = handle;
  EXPECT_TRUE(copy.is_cancelled());
}

TEST(CancelHandle, AHandleNobodyCancelsStaysPending) {
  Runtime runtime(2);
  CancelHandle handle;
  EXPECT_FALSE(runtime.block_on(cancelled_within(handle, 20ms)));
  EXPECT_FALSE(handle.is_cancelled());
}

TEST(CancelHandle, CancelFromAnotherThreadWakesEveryWaiterWithTheFlagSet) {
  Runtime runtime(4);
  CancelHandle handle;
  std::vector<JoinHandle<bool>> waiters;
  for (int i = 0; i < 16; ++i) waiters.push_back(spawn(runtime.executor(), wait_cancelled_then_check(handle)));
  std::thread([handle] { handle.cancel(); }).join();
  for (auto& waiter : waiters) EXPECT_EQ(std::move(waiter).join_blocking(), true);
}

TEST(CancelHandle, FinishWakesEveryWaiterAndLaterWaitsCompleteAtOnce) {
  Runtime runtime(4);
  CancelHandle handle;
  auto [woken, woken_rx] = unbounded_channel<int>();
  constexpr int count = 16;
  for (int i = 0; i < count; ++i) spawn(runtime.executor(), wait_finished(handle, woken, i));
  // Finishing is independent of cancelling, in either order.
  handle.cancel();
  handle.finish();
  handle.finish();
  spawn(runtime.executor(), wait_finished(handle, woken, count));
  woken = UnboundedSender<int>();
  std::vector<bool> seen(count + 1, false);
  runtime.block_on([&]() -> Async<void> {
    while (auto id = co_await woken_rx.recv()) seen[static_cast<std::size_t>(*id)] = true;
  }());
  for (int i = 0; i <= count; ++i) EXPECT_TRUE(seen[static_cast<std::size_t>(i)]) << i;
}

Async<int> answer_after_started(bool& started, int value) {
  started = true;
  co_return value;
}

Async<int> wait_for_good(OneshotReceiver<int> never, [[maybe_unused]] OneshotSender<int> alive) {
  co_return (co_await never.recv()).value_or(-1);
}

TEST(UntilCancelled, GivesTheValueOrNoneAndAnEarlierCancelStartsNothing) {
  Runtime runtime(2);
  CancelHandle handle;
  bool started = false;
  EXPECT_EQ(runtime.block_on(until_cancelled(handle, answer_after_started(started, 4))), std::optional<int>(4));
  // A cancel while the work waits: none, and the work's frame is gone by then.
  auto [never_tx, never] = oneshot_channel<int>();
  auto [alive, alive_rx] = oneshot_channel<int>();
  std::thread canceller([handle] {
    std::this_thread::sleep_for(5ms);
    handle.cancel();
  });
  EXPECT_EQ(runtime.block_on(until_cancelled(handle, wait_for_good(std::move(never), std::move(alive)))), std::nullopt);
  canceller.join();
  EXPECT_EQ(alive_rx.try_recv().error(), TryRecvError::Disconnected);
  started = false;
  EXPECT_EQ(runtime.block_on(until_cancelled(handle, answer_after_started(started, 5))), std::nullopt);
  EXPECT_FALSE(started);
  // The work's own failure comes through.
  EXPECT_THROW(runtime.block_on(until_cancelled(CancelHandle(), []() -> Async<int> {
                 throw std::runtime_error("lost");
                 co_return 0;
               }())),
               std::runtime_error);
}

TEST(UntilCancelled, ACancelThatComesWhileTheWorkStartsIsNeverLost) {
  // The cancel comes from another thread at any moment of the start: each
  // run must end (none), never wait for good.
  Runtime runtime(4);
  for (int round = 0; round < 300; ++round) {
    CancelHandle handle;
    auto [never_tx, never] = oneshot_channel<int>();
    auto [alive, alive_rx] = oneshot_channel<int>();
    std::thread canceller([handle] { handle.cancel(); });
    auto outcome = runtime.block_on(until_cancelled(handle, wait_for_good(std::move(never), std::move(alive))));
    canceller.join();
    ASSERT_EQ(outcome, std::nullopt) << "round " << round;
  }
}

TEST(UntilCancelled, AbortingTheAwaitingTaskEndsTheWork) {
  Runtime runtime(2);
  auto [never_tx, never] = oneshot_channel<int>();
  auto [alive, alive_rx] = oneshot_channel<int>();
  auto task = spawn(runtime.executor(), until_cancelled(CancelHandle(), wait_for_good(std::move(never), std::move(alive))));
  task.abort();
  auto joined = std::move(task).join_blocking();
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().kind, JoinError::Kind::Aborted);
  EXPECT_EQ(runtime.block_on(alive_rx.recv()), std::nullopt);
}

TEST(CancelScope, OutsideAnyScopeThereIsNoCurrentHandle) {
  Runtime runtime(2);
  EXPECT_FALSE(runtime.block_on(has_current_handle()));
}

TEST(CancelScope, NestedScopesGiveTheInnermostAndTheOuterAgainAfter) {
  Runtime runtime(2);
  CancelHandle outer;
  CancelHandle inner;
  struct Seen {
    bool outer_before = false;
    bool inner_inside = false;
    bool inner_in_race_branch = false;
    bool outer_after = false;
    bool spawned_task_has_none = false;
  };
  const Seen seen = runtime.block_on([](CancelHandle outer, CancelHandle inner) -> Async<Seen> {
    co_return co_await with_cancel_scope(outer, [](CancelHandle outer, CancelHandle inner) -> Async<Seen> {
      Seen seen;
      seen.outer_before = co_await same_handle_as_current(outer);
      seen = co_await with_cancel_scope(inner, [](CancelHandle inner, Seen seen) -> Async<Seen> {
        seen.inner_inside = co_await same_handle_as_current(inner);
        // Work raced inside the scope belongs to the same task and sees it.
        auto raced = co_await race(same_handle_as_current(inner), sleep_for(std::chrono::hours(1)));
        seen.inner_in_race_branch = raced.index() == 0 && std::get<0>(raced);
        // A task spawned from inside does not inherit it.
        auto spawned = co_await spawn(co_await boost::asio::this_coro::executor, has_current_handle()).join();
        seen.spawned_task_has_none = spawned.has_value() && !*spawned;
        co_return seen;
      }(inner, seen));
      seen.outer_after = co_await same_handle_as_current(outer);
      co_return seen;
    }(outer, inner));
  }(outer, inner));
  EXPECT_TRUE(seen.outer_before);
  EXPECT_TRUE(seen.inner_inside);
  EXPECT_TRUE(seen.inner_in_race_branch);
  EXPECT_TRUE(seen.outer_after);
  EXPECT_TRUE(seen.spawned_task_has_none);
  EXPECT_FALSE(runtime.block_on(has_current_handle()));
}

TEST(CancelScope, ScopedWorkGivesItsValueAndItsException) {
  Runtime runtime(2);
  EXPECT_EQ(runtime.block_on(with_cancel_scope(CancelHandle(), []() -> Async<int> { co_return 5; }())), 5);
  EXPECT_THROW(runtime.block_on(with_cancel_scope(CancelHandle(), []() -> Async<void> {
                 throw std::logic_error("scoped");
                 co_return;
               }())),
               std::logic_error);
}

TEST(CancelScope, TwoScopesOnOneWorkerEachSeeTheirOwnHandle) {
  Runtime runtime(1);
  std::vector<CancelHandle> handles(8);
  std::vector<JoinHandle<bool>> tasks;
  for (const auto& handle : handles) {
    tasks.push_back(spawn(runtime.executor(), with_cancel_scope(handle, [](CancelHandle handle) -> Async<bool> {
      // Let the other tasks run in between.
      co_await sleep_for(1ms);
      co_return co_await same_handle_as_current(handle);
    }(handle))));
  }
  for (auto& task : tasks) EXPECT_EQ(std::move(task).join_blocking(), true);
}

}  // namespace
}  // namespace vesk::base
