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

// How many owners `held` has once the blocking call that captured it is
// awaited.
Async<long> owners_after_call(std::shared_ptr<int> held) {
  auto call = [held] { return *held; };
  co_await run_blocking(std::move(call));
  co_return held.use_count();
}

TEST(BlockingPool, AFinishedCallHoldsNothingOnceItsTaskResumes) {
  // The call's captures dying just after its result was handed over is a
  // window that a loaded machine opens wide; many rounds find it here.
  Runtime runtime(2);
  for (int round = 0; round < 500; ++round) {
    ASSERT_EQ(runtime.block_on(owners_after_call(std::make_shared<int>(round))), 1) << "round " << round;
  }
}

// Releases the running call when the job holding it is dropped unrun.
struct ReleaseOnDrop {
  explicit ReleaseOnDrop(std::shared_ptr<std::atomic<bool>> flag) : release(std::move(flag)) {}
  ReleaseOnDrop(const ReleaseOnDrop&) = delete;
  ReleaseOnDrop(ReleaseOnDrop&& other) noexcept : release(std::move(other.release)) {}
  ~ReleaseOnDrop() {
    if (!release) return;
    release->store(true);
    release->notify_all();
  }

  std::shared_ptr<std::atomic<bool>> release;
};

TEST(BlockingPool, ShutdownDropsJobsNotStartedAndWaitsForRunningOnes) {
  BlockingPool pool(1);
  std::latch started(1);
  auto release = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> ran{0};
  pool.submit([&started, release, &ran] {
    started.count_down();
    release->wait(false);
    ++ran;
  });
  started.wait();
  // Queued behind the running call on the pool's only thread; only being
  // dropped unrun lets the running call finish.
  pool.submit([&ran, guard = ReleaseOnDrop{release}] { ++ran; });
  pool.shutdown();
  EXPECT_EQ(ran.load(), 1);
  pool.submit([&ran] { ++ran; });
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace vesk::base
