/*
 * Keeps a per-thread pointer to a blocking pool and uses it to choose between submitting work and
 * running it inline.
 */
#include "base/runtime/worker_pool.h"

#include <utility>

#include "base/runtime/blocking_pool.h"

namespace vesk::base {

namespace {
// Not owned: the pool must outlive the mark.
thread_local BlockingPool* worker_pool = nullptr;
}  // namespace

BlockingPool* blocking_pool_of_this_worker() { return worker_pool; }

void serve_blocking_pool_on_this_thread(BlockingPool* pool) { worker_pool = pool; }

void run_off_worker(std::move_only_function<void()> work) {
  if (worker_pool != nullptr) {
    worker_pool->submit(std::move(work));
  } else {
    work();
  }
}

}  // namespace vesk::base
