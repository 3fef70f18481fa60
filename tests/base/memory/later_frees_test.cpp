/*
 * Checks that objects given to free_later are destroyed on another thread, or by the caller once
 * the queue is full. Watched notes the destroying thread's id and raises a shared count in its
 * destructor, and a Gate can stall that destructor so that a test controls when the queue drains.
 * The count, list and gate live on the test's stack, so wait_for_later_frees must return before
 * the test does.
 */
#include "base/memory/later_frees.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vesk::base {
namespace {

// Notes where it was destroyed; while `hold` is set, its destruction waits
// until `release` is called.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool entered = false;

  void release() {
    std::lock_guard guard(mutex);
    held = false;
    changed.notify_all();
  }
  void wait_entered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }
};

struct Watched {
  std::atomic<int>* destroyed;
  std::vector<std::thread::id>* on;
  std::mutex* on_mutex;
  Gate* gate = nullptr;

  Watched(std::atomic<int>* d, std::vector<std::thread::id>* o, std::mutex* m, Gate* g = nullptr)
      : destroyed(d), on(o), on_mutex(m), gate(g) {}
  // The moved-from object gets a null `destroyed`, and its destructor then returns at once.
  // However often an object is moved on its way through the queue, it counts once.
  Watched(Watched&& other) noexcept
      : destroyed(std::exchange(other.destroyed, nullptr)), on(other.on), on_mutex(other.on_mutex), gate(other.gate) {}
  ~Watched() {
    if (destroyed == nullptr) return;
    if (gate != nullptr) {
      std::unique_lock lock(gate->mutex);
      gate->entered = true;
      gate->changed.notify_all();
      // Waiting gives up the gate's mutex, so release() can take it and clear `held`.
      gate->changed.wait(lock, [&] { return !gate->held; });
    }
    {
      std::lock_guard guard(*on_mutex);
      on->push_back(std::this_thread::get_id());
    }
    destroyed->fetch_add(1);
  }
};

TEST(LaterFrees, EachObjectHandedOverIsDestroyedOnceElsewhereBeforeTheWaitReturns) {
  std::atomic<int> destroyed{0};
  std::vector<std::thread::id> on;
  std::mutex on_mutex;
  for (int i = 0; i < 5; ++i) free_later(Watched(&destroyed, &on, &on_mutex));
  wait_for_later_frees();
  EXPECT_EQ(destroyed.load(), 5);
  std::lock_guard guard(on_mutex);
  ASSERT_EQ(on.size(), 5u);
  for (const std::thread::id id : on) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(LaterFrees, WhileTheBoundWaitsTheCallerDestroysItsOwnAndNothingIsLost) {
  std::atomic<int> destroyed{0};
  std::vector<std::thread::id> on;
  std::mutex on_mutex;
  Gate gate;
  gate.held = true;
  // The first is taken off the queue and stalls in its destructor; then
  // the queue fills to its bound.
  free_later(Watched(&destroyed, &on, &on_mutex, &gate));
  gate.wait_entered();
  for (std::size_t i = 0; i < max_waiting_frees; ++i) free_later(Watched(&destroyed, &on, &on_mutex));
  EXPECT_EQ(destroyed.load(), 0);
  // The queue holds max_waiting_frees objects behind the stalled one, so this object dies inside
  // the call, on the calling thread.
  free_later(Watched(&destroyed, &on, &on_mutex));
  EXPECT_EQ(destroyed.load(), 1);
  {
    std::lock_guard guard(on_mutex);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on.front(), std::this_thread::get_id());
  }
  gate.release();
  wait_for_later_frees();
  // The two beyond the bound are the stalled object and the one the caller destroyed.
  EXPECT_EQ(destroyed.load(), static_cast<int>(max_waiting_frees) + 2);
}

}  // namespace
}  // namespace vesk::base
