#include "core/aws/cleanup_threads.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vesk::core {

namespace {

struct CleanupRegistry {
  std::mutex mutex;
  std::condition_variable finished;
  int running = 0;
};

// Never destroyed: detached clean-up threads may still touch it while static
// destructors run at exit.
CleanupRegistry& registry() {
  static auto* instance = new CleanupRegistry;
  return *instance;
}

}  // namespace

void spawn_aws_cleanup_thread(std::function<void()> work) {
  auto& reg = registry();
  {
    std::lock_guard lock(reg.mutex);
    ++reg.running;
  }
  std::thread([work = std::move(work), &reg] {
    try {
      work();
    } catch (...) {
      // A failed clean-up must not take the process down; the wait below only
      // needs to know that it ended.
    }
    std::lock_guard lock(reg.mutex);
    --reg.running;
    reg.finished.notify_all();
  }).detach();
}

void await_aws_cleanup_threads(std::chrono::seconds limit) {
  auto& reg = registry();
  std::unique_lock lock(reg.mutex);
  reg.finished.wait_for(lock, limit, [&] { return reg.running == 0; });
}

}  // namespace vesk::core
