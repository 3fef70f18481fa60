/*
 * Runs coroutines on a real runtime and checks how a cancel, a finish or an abort reaches them and
 * what is left afterwards. Cancels come from the test body or from a plain thread, so a flag that
 * is already set and a waiter that has to be woken are both covered. Work that should hang waits
 * on a oneshot whose sender stays in the test's scope; dropping that sender early would let the
 * work end by itself. Such work also owns a second sender, and the test reads the loss of it as
 * proof that the coroutine's frame is gone.
 */
#include "base/async/cancel_handle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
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

// True when the cancel came before `limit`, false when the timeout won. A lost wake-up therefore
// shows as a failed expectation instead of a hung test.
Async<bool> cancelled_within(CancelHandle handle, std::chrono::milliseconds limit) {
  auto outcome = co_await with_timeout(limit, handle.cancelled());
  co_return outcome.has_value();
}

// Waits on the handle, then reports whether the cancel was visible once woken.
Async<bool> wait_cancelled_then_check(CancelHandle handle) {
  co_await handle.cancelled();
  // Read after the wake-up: a waiter woken before the flag is set would return false here.
  co_return handle.is_cancelled();
}

// Owns its copy of the sender, so the channel stays open until this waiter has reported or its
// frame is gone.
Async<void> wait_finished(CancelHandle handle, UnboundedSender<int> woken, int id) {
  co_await handle.wait();
  woken.send(id);
}

// Gives false, not an error, when no scope is active. Handles made separately must compare
// unequal, or the nested test could not tell outer from inner.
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
  // The minute is just an upper bound; an already cancelled handle completes the wait long before
  // it.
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
  // Some of the 16 tasks may not have reached their wait yet, so the cancel meets waiting and late
  // tasks alike, and both must return true.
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
  // Starts after the finish and takes id 16, which is why `seen` has 17 slots.
  spawn(runtime.executor(), wait_finished(handle, woken, count));
  // Drops the test's own sender. With it alive, recv() would go on waiting after the 17 ids and
  // the loop below would not end.
  woken = UnboundedSender<int>();
  std::vector<bool> seen(count + 1, false);
  // The lambda captures by reference, and a coroutine's captures live in the closure, not in its
  // frame. This works because block_on returns before the temporary closure is destroyed.
  runtime.block_on([&]() -> Async<void> {
    while (auto id = co_await woken_rx.recv()) seen[static_cast<std::size_t>(*id)] = true;
  }());
  for (int i = 0; i <= count; ++i) EXPECT_TRUE(seen[static_cast<std::size_t>(i)]) << i;
}

// The flag is set by the body, not by the call, so it tells whether the coroutine was ever
// resumed.
Async<int> answer_after_started(bool& started, int value) {
  started = true;
  co_return value;
}

// Hangs while the matching sender is alive and unused. `alive` belongs to the frame and is dropped
// with it. A result of -1 would mean that the wait ended without a value, which differs from the
// nullopt of a cancel.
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
  // try_recv does not wait, so the frame has to be destroyed before until_cancelled hands back its
  // result.
  EXPECT_EQ(alive_rx.try_recv().error(), TryRecvError::Disconnected);
  started = false;
  // The handle is still cancelled from the step above, so this is the case of a cancel that
  // precedes the work.
  EXPECT_EQ(runtime.block_on(until_cancelled(handle, answer_after_started(started, 5))), std::nullopt);
  EXPECT_FALSE(started);
  // The work's own failure comes through.
  EXPECT_THROW(runtime.block_on(until_cancelled(CancelHandle(), []() -> Async<int> {
                 throw std::runtime_error("lost");
                 // Not reached, but without it the lambda would be no coroutine and would throw at
                 // the call instead of through until_cancelled.
                 co_return 0;
               }())),
               std::runtime_error);
}

TEST(UntilCancelled, ACancelThatComesWhileTheWorkStartsIsNeverLost) {
  // The cancel comes from another thread at any moment of the start: each
  // run must end (none), never wait for good.
  Runtime runtime(4);
  for (int round = 0; round < 300; ++round) {
    // Made anew each round, because a cancelled handle stays cancelled and would leave nothing to
    // race.
    CancelHandle handle;
    auto [never_tx, never] = oneshot_channel<int>();
    auto [alive, alive_rx] = oneshot_channel<int>();
    std::thread canceller([handle] { handle.cancel(); });
    auto outcome = runtime.block_on(until_cancelled(handle, wait_for_good(std::move(never), std::move(alive))));
    // Joined before the assertion: a failing ASSERT returns from the test, and destroying a
    // joinable std::thread ends the process.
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
  // Waits for the sender to go, so the test does not require the work's frame to be destroyed at
  // the moment the join completes.
  EXPECT_EQ(runtime.block_on(alive_rx.recv()), std::nullopt);
}

// The work ends once the cancel's answer has started; the answer then
// waits for good. Neither may outlive the run.
struct AnswerRun {
  std::function<Async<void>()> answer;
  Async<void> work;
  OneshotReceiver<int> work_alive;
  OneshotReceiver<int> answer_alive;
  // Shared with the answer's closure, so the count can still be read after `answer` was moved away
  // and destroyed.
  std::shared_ptr<int> answers = std::make_shared<int>(0);
};

// Builds a chain: the cancel starts the answer, the answer sends on `answered`, and that send lets
// the work end.
AnswerRun work_ending_once_answered() {
  auto [answered, answered_rx] = oneshot_channel<int>();
  auto [work_alive, work_alive_rx] = oneshot_channel<int>();
  auto [answer_alive, answer_alive_rx] = oneshot_channel<int>();
  AnswerRun run;
  run.work_alive = std::move(work_alive_rx);
  run.answer_alive = std::move(answer_alive_rx);
  // std::function requires a copyable callable; the shared pointers keep the closure copyable
  // while the senders inside can still be moved out.
  auto shared_answered = std::make_shared<std::optional<OneshotSender<int>>>(std::move(answered));
  auto shared_alive = std::make_shared<std::optional<OneshotSender<int>>>(std::move(answer_alive));
  // The captures live in the std::function, so that object must outlive the answer while it runs.
  run.answer = [shared_answered, shared_alive, answers = run.answers]() -> Async<void> {
    ++*answers;
    // Moved into the coroutine's frame, so that `answer_alive` reports the end of the running
    // answer and not of the closure.
    OneshotSender<int> alive = std::move(**shared_alive);
    if (*shared_answered) (void)std::move(**shared_answered).send(1);
    // Both ends are in this frame, so nothing can complete the wait; the answer stops when its
    // frame is destroyed.
    auto [never_tx, never] = oneshot_channel<int>();
    (void)co_await never.recv();
    (void)alive;
  };
  // The channel ends are parameters, not captures: the lambda is a temporary that dies with this
  // statement, while parameters move into the frame.
  run.work = [](OneshotReceiver<int> answered, [[maybe_unused]] OneshotSender<int> alive) -> Async<void> {
    (void)co_await answered.recv();
  }(std::move(answered_rx), std::move(work_alive));
  return run;
}

TEST(RunAnsweringCancel, WithoutACancelOnlyTheWorkRuns) {
  Runtime runtime(2);
  bool started = false;
  int answers = 0;
  auto work = [](bool& flag) -> Async<void> {
    flag = true;
    co_return;
  }(started);
  std::function<Async<void>()> answer = [&answers]() -> Async<void> {
    ++answers;
    co_return;
  };
  // False says the work ended by itself; true would say the answer ended first and cut it short.
  EXPECT_FALSE(runtime.block_on(run_answering_cancel(CancelHandle(), std::move(work), std::move(answer))));
  EXPECT_TRUE(started);
  EXPECT_EQ(answers, 0);
  // The work's own failure comes through.
  std::function<Async<void>()> none = []() -> Async<void> { co_return; };
  EXPECT_THROW(runtime.block_on(run_answering_cancel(CancelHandle(), []() -> Async<void> {
                 throw std::runtime_error("lost");
                 co_return;
               }(), none)),
               std::runtime_error);
}

TEST(RunAnsweringCancel, AnAnswerThatEndsFirstCutsTheWorkShort) {
  Runtime runtime(2);
  CancelHandle handle;
  auto [never_tx, never] = oneshot_channel<int>();
  auto [alive, alive_rx] = oneshot_channel<int>();
  auto work = [](OneshotReceiver<int> waits, [[maybe_unused]] OneshotSender<int> kept) -> Async<void> {
    (void)co_await waits.recv();
  }(std::move(never), std::move(alive));
  int answers = 0;
  std::function<Async<void>()> answer = [&answers]() -> Async<void> {
    ++answers;
    co_return;
  };
  std::thread canceller([handle] {
    std::this_thread::sleep_for(5ms);
    handle.cancel();
  });
  EXPECT_TRUE(runtime.block_on(run_answering_cancel(handle, std::move(work), std::move(answer))));
  canceller.join();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(alive_rx.try_recv().error(), TryRecvError::Disconnected);
}

TEST(RunAnsweringCancel, WorkThatEndsFirstStopsTheAnswer) {
  // The cancel comes from another thread at any moment, before the run
  // starts among them: the answer always starts, the work then ends, and
  // the answer has stopped by the time the run returns.
  Runtime runtime(4);
  // Rounds 0, 3, 6 and so on cancel before the run, 100 of the 300; the others race the cancel
  // against its start.
  for (int round = 0; round < 300; ++round) {
    CancelHandle handle;
    AnswerRun run = work_ending_once_answered();
    std::thread canceller;
    if (round % 3 == 0) {
      handle.cancel();
    } else {
      canceller = std::thread([handle] { handle.cancel(); });
    }
    const bool cut = runtime.block_on(run_answering_cancel(handle, std::move(run.work), std::move(run.answer)));
    if (canceller.joinable()) canceller.join();
    // The handle was cancelled, yet the result is false, because it tells which side ended first.
    ASSERT_FALSE(cut) << "round " << round;
    ASSERT_EQ(*run.answers, 1) << "round " << round;
    ASSERT_EQ(run.work_alive.try_recv().error(), TryRecvError::Disconnected) << "round " << round;
    ASSERT_EQ(run.answer_alive.try_recv().error(), TryRecvError::Disconnected) << "round " << round;
  }
}

TEST(CancelScope, OutsideAnyScopeThereIsNoCurrentHandle) {
  Runtime runtime(2);
  EXPECT_FALSE(runtime.block_on(has_current_handle()));
}

TEST(CancelScope, NestedScopesGiveTheInnermostAndTheOuterAgainAfter) {
  Runtime runtime(2);
  CancelHandle outer;
  CancelHandle inner;
  // All fields start false, so a check that was skipped fails like one that went wrong.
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
      // `seen` goes in by value and comes back whole, so `outer_before` survives this assignment.
      seen = co_await with_cancel_scope(inner, [](CancelHandle inner, Seen seen) -> Async<Seen> {
        seen.inner_inside = co_await same_handle_as_current(inner);
        // Work raced inside the scope belongs to the same task and sees it.
        auto raced = co_await race(same_handle_as_current(inner), sleep_for(std::chrono::hours(1)));
        // The index is checked first because std::get throws when the other branch won.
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
  // With a single worker the tasks take turns on one thread, so a current handle kept merely per
  // thread would leak from one task into the next.
  Runtime runtime(1);
  // The sized constructor makes eight separate handles. Filling the vector with copies of one
  // would make them all equal and the check meaningless.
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
