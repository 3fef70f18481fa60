#include "base/async/semaphore.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/async/task.h"
#include "base/runtime/runtime.h"

namespace vesk::base {
namespace {

Async<bool> acquire(const Semaphore& semaphore, std::size_t count) {
  co_return (co_await semaphore.acquire(count)).has_value();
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

TEST(Semaphore, CloseWakesEveryWaiterWithNothing) {
  Runtime runtime(2);
  Semaphore semaphore(0);
  std::vector<JoinHandle<bool>> waiters;
  for (int i = 0; i < 4; ++i) waiters.push_back(spawn(runtime.executor(), acquire(semaphore, 1)));
  semaphore.close();
  for (auto& waiter : waiters) EXPECT_EQ(std::move(waiter).join_blocking(), false);
  EXPECT_TRUE(semaphore.is_closed());
  EXPECT_FALSE(semaphore.try_acquire(0).has_value());
  EXPECT_EQ(runtime.block_on(semaphore.acquire()).has_value(), false);
}

}  // namespace
}  // namespace vesk::base
