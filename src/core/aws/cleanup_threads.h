#pragma once

#include <chrono>
#include <functional>

namespace vesk::core {

// Clean-up work of AWS sessions runs on plain threads of its own so that it
// can finish while the runtime shuts down. The process waits for them, for a
// bounded time, before it exits.
void spawn_aws_cleanup_thread(std::function<void()> work);

// Blocks until every clean-up thread has finished or `limit` has passed.
void await_aws_cleanup_threads(std::chrono::seconds limit);

}  // namespace vesk::core
