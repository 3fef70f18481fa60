/*
 * Checks that `AsyncMutex` keeps a single holder across suspension points and that `try_lock`
 * refuses while the lock is held.
 */
#include "base/async/async_mutex.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/async/sleep.h"
#include "base/async/task.h"
#include "base/runtime/runtime.h"

namespace vesk::base {
namespace {

// The counters are plain integers, so the mutex is all that protects them.
struct Shared {
  AsyncMutex mutex;
  int inside = 0;
  int most_inside = 0;
  long total = 0;
};

// Holds the lock across awaits; nobody else may get in meanwhile.
Async<void> add_under_lock(Shared& shared, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    auto guard = co_await shared.mutex.lock();
    ++shared.inside;
    shared.most_inside = std::max(shared.most_inside, shared.inside);
    // Read and write straddle the sleep on purpose: if two tasks were inside, both could read 7
    // and both write 8, and the final total would fall short.
    const long before = shared.total;
    co_await sleep_for(std::chrono::microseconds(10));
    shared.total = before + 1;
    --shared.inside;
  }
}

TEST(AsyncMutex, OneHolderAtATimeAcrossAwaits) {
  Runtime runtime(4);
  Shared shared;
  std::vector<JoinHandle<void>> tasks;
  for (int i = 0; i < 8; ++i) tasks.push_back(spawn(runtime.executor(), add_under_lock(shared, 50)));
  // Joining every task also keeps `shared` alive for as long as they refer to it.
  for (auto& task : tasks) EXPECT_TRUE(std::move(task).join_blocking().has_value());
  EXPECT_EQ(shared.most_inside, 1);
  EXPECT_EQ(shared.total, 8 * 50);
}

TEST(AsyncMutex, TryLockFailsWhileHeld) {
  AsyncMutex mutex;
  {
    auto held = mutex.try_lock();
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(mutex.try_lock().has_value());
  }
  // The first guard went out of scope with the block, so the lock is free again.
  EXPECT_TRUE(mutex.try_lock().has_value());
}

}  // namespace
}  // namespace vesk::base
