#include "base/runtime/worker_pool.h"

namespace vesk::base {

namespace {
thread_local BlockingPool* worker_pool = nullptr;
}  // namespace

BlockingPool* blocking_pool_of_this_worker() { return worker_pool; }

void serve_blocking_pool_on_this_thread(BlockingPool* pool) { worker_pool = pool; }

}  // namespace vesk::base
