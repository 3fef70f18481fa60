#include "base/runtime/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "base/runtime/run_blocking.h"
#include "base/runtime/runtime.h"

namespace vesk::base {
namespace {

Async<int> failing_call() {
  auto call = []() -> int { throw std::out_of_range("no such row"); };
  co_return co_await run_blocking(std::move(call));
}

Async<void> wait_at_latch(std::shared_ptr<std::latch> all_running) {
  auto call = [all_running] { all_running->arrive_and_wait(); };
  co_await run_blocking(std::move(call));
}

TEST(BlockingPool, AFailingCallRethrowsInTheTask) {
  Runtime runtime(2);
  EXPECT_THROW(runtime.block_on(failing_call()), std::out_of_range);
}

TEST(BlockingPool, ManyCallsBlockAtOnceWithoutWaitingForEachOther) {
  // Every call waits until all of them run: a pool of fixed small size
  // would never get there.
  constexpr int calls = 24;
  Runtime runtime(2, calls);
  auto all_running = std::make_shared<std::latch>(calls);
  std::vector<JoinHandle<void>> tasks;
  for (int i = 0; i < calls; ++i) tasks.push_back(spawn(runtime.executor(), wait_at_latch(all_running)));
  for (auto& task : tasks) EXPECT_TRUE(std::move(task).join_blocking().has_value());
  EXPECT_LE(runtime.blocking_pool().thread_count(), static_cast<std::size_t>(calls));
}

TEST(BlockingPool, ShutdownDropsJobsNotStartedAndWaitsForRunningOnes) {
  BlockingPool pool(1);
  std::latch started(1);
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
  pool.submit([&] {
    started.count_down();
    release.wait(false);
    ++ran;
  });
  started.wait();
  auto dropped = std::make_shared<int>(0);
  pool.submit([&ran, dropped] { ++ran; });
  std::thread releaser([&] {
    release.store(true);
    release.notify_all();
  });
  pool.shutdown();
  releaser.join();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(dropped.use_count(), 1);
  pool.submit([&ran] { ++ran; });
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace vesk::base
