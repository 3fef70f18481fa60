#pragma once
// Which blocking pool serves the runtime whose worker is the calling thread:
// for plain functions that must not block a worker and cannot await.

#include <functional>

namespace vesk::base {

class BlockingPool;

// None on any other thread (the blocking pool's own threads included).
BlockingPool* blocking_pool_of_this_worker();

// Marks the calling thread as a worker (or a runtime thread's own loop) of
// the runtime with `pool`; none unmarks it.
void serve_blocking_pool_on_this_thread(BlockingPool* pool);

// Runs `work` on that pool when called on a runtime worker, else at once on
// the calling thread: for work that would stall a worker (closing a file,
// writing the store, freeing a large result) in code that cannot await.
void run_off_worker(std::move_only_function<void()> work);

}  // namespace vesk::base
