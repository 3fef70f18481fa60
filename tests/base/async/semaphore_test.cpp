#include "base/async/semaphore.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/task.h"
#include "base/runtime/runtime.h"

namespace vesk::base {
namespace {

Async<bool> acquire(const Semaphore& semaphore, std::size_t count,
                    Semaphore::Queue queue = Semaphore::Queue::Ahead) {
  co_return (co_await semaphore.acquire(count, queue)).has_value();
}

TEST(Semaphore, PermitsComeBackWhenDropped) {
  Semaphore semaphore(2);
  {
    auto two = semaphore.try_acquire(2);
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(semaphore.available_permits(), 0u);
    EXPECT_FALSE(semaphore.try_acquire().has_value());
  }
  EXPECT_EQ(semaphore.available_permits(), 2u);
  semaphore.try_acquire()->forget();
  EXPECT_EQ(semaphore.available_permits(), 1u);
  semaphore.add_permits(3);
  EXPECT_EQ(semaphore.available_permits(), 4u);
}

TEST(Semaphore, WaitersAreServedInOrderSoALargeRequestIsNotStarved) {
  Runtime runtime(2);
  Semaphore semaphore(0);
  std::vector<JoinHandle<bool>> waiters;
  waiters.push_back(spawn(runtime.executor(), acquire(semaphore, 3)));
  // try_acquire fails once anybody waits: the large request is queued first.
  while (semaphore.try_acquire(0).has_value()) std::this_thread::yield();
  for (int i = 0; i < 2; ++i) waiters.push_back(spawn(runtime.executor(), acquire(semaphore, 1)));
  // Two permits would do for the small requests, but they queue behind the
  // large one.
  semaphore.add_permits(2);
  EXPECT_EQ(semaphore.available_permits(), 2u);
  semaphore.add_permits(3);
  for (auto& waiter : waiters) EXPECT_EQ(std::move(waiter).join_blocking(), true);
  EXPECT_EQ(semaphore.available_permits(), 5u);
}

using Queue = Semaphore::Queue;

// Takes one permit, notes the name and drops the permit at once, so that a
// single permit walks through the waiters in the order they are served.
Async<void> take_one(const Semaphore& semaphore, Queue queue, std::string name, std::vector<std::string>& served) {
  std::optional<SemaphorePermit> permit = co_await semaphore.acquire(1, queue);
  if (permit) served.push_back(std::move(name));
}

// On a runtime of one thread, lets every task that is ready run until it
// waits again.
Async<void> settle() {
  for (int i = 0; i < 4; ++i) {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  }
}

struct Arrival {
  std::string name;
  Queue queue;
};

struct OrderCase {
  std::string label;
  std::vector<Arrival> arrivals;
  // Aborted while it waits, before any permit is free.
  std::string leaves_first;
  // Aborted just as the permit is handed to it.
  std::string leaves_at_hand_off;
  std::vector<std::string> served;
};

// Queues the arrivals one by one on a semaphore without permits, then frees
// one permit and gives the order in which it was taken.
Async<std::vector<std::string>> serve(const OrderCase& c) {
  const auto executor = co_await boost::asio::this_coro::executor;
  Semaphore semaphore(0);
  std::vector<std::string> served;
  std::vector<std::pair<std::string, JoinHandle<void>>> tasks;
  for (const Arrival& arrival : c.arrivals) {
    tasks.emplace_back(arrival.name, spawn(executor, take_one(semaphore, arrival.queue, arrival.name, served)));
    co_await settle();
  }
  auto abort = [&tasks](const std::string& name) {
    for (auto& [task_name, task] : tasks) {
      if (task_name == name) task.abort();
    }
  };
  if (!c.leaves_first.empty()) {
    abort(c.leaves_first);
    co_await settle();
  }
  // The abort is queued on the task's strand ahead of the wake-up, so the
  // task goes with the permit in hand and must pass it on.
  if (!c.leaves_at_hand_off.empty()) abort(c.leaves_at_hand_off);
  semaphore.add_permits(1);
  for (auto& [name, task] : tasks) (void)co_await std::move(task).join();
  // The one permit is back: none was lost with a task that left, none made.
  EXPECT_EQ(semaphore.available_permits(), 1u) << c.label;
  co_return served;
}

TEST(Semaphore, WaitersAheadAreServedFirstAndInOrderAndOnesThatLeaveTakeNothing) {
  const Queue ahead = Queue::Ahead;
  const Queue behind = Queue::Behind;
  const std::vector<OrderCase> cases = {
      {"one ahead arriving late passes those behind",
       {{"b1", behind}, {"b2", behind}, {"a1", ahead}},
       "",
       "",
       {"a1", "b1", "b2"}},
      {"each queue in arrival order",
       {{"b1", behind}, {"a1", ahead}, {"b2", behind}, {"a2", ahead}, {"a3", ahead}},
       "",
       "",
       {"a1", "a2", "a3", "b1", "b2"}},
      {"a waiter that leaves while it waits takes nothing",
       {{"b1", behind}, {"a1", ahead}, {"a2", ahead}},
       "a1",
       "",
       {"a2", "b1"}},
      {"the permit of one ahead that leaves at the hand-off goes on to those behind",
       {{"b1", behind}, {"a1", ahead}, {"b2", behind}},
       "",
       "a1",
       {"b1", "b2"}},
      {"the permit of one behind that leaves at the hand-off goes on in order",
       {{"b1", behind}, {"b2", behind}, {"b3", behind}},
       "",
       "b1",
       {"b2", "b3"}},
  };
  Runtime runtime(1);
  for (const OrderCase& c : cases) EXPECT_EQ(runtime.block_on(serve(c)), c.served) << c.label;
}

TEST(Semaphore, CloseWakesEveryWaiterWithNothing) {
  Runtime runtime(2);
  Semaphore semaphore(0);
  std::vector<JoinHandle<bool>> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.push_back(spawn(runtime.executor(), acquire(semaphore, 1, i % 2 == 0 ? Queue::Ahead : Queue::Behind)));
  }
  semaphore.close();
  for (auto& waiter : waiters) EXPECT_EQ(std::move(waiter).join_blocking(), false);
  EXPECT_TRUE(semaphore.is_closed());
  EXPECT_FALSE(semaphore.try_acquire(0).has_value());
  EXPECT_EQ(runtime.block_on(semaphore.acquire()).has_value(), false);
}

}  // namespace
}  // namespace vesk::base
