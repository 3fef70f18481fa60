#pragma once
// Which core handles have writes applying now (a reviewed plan, an
// import), counted per handle: the relock timer waits for them before it
// locks editing, so no writable session is closed under a write.

#include <cstdint>
#include <mutex>
#include <set>

namespace vesk::engine {

class WorkInFlight {
 public:
  void begin_applying(std::uint64_t handle) {
    std::lock_guard guard(mutex_);
    applying_.insert(handle);
  }
  void end_applying(std::uint64_t handle) {
    std::lock_guard guard(mutex_);
    if (auto it = applying_.find(handle); it != applying_.end()) applying_.erase(it);
  }
  bool handle_is_applying(std::uint64_t handle) const {
    std::lock_guard guard(mutex_);
    return applying_.contains(handle);
  }

 private:
  mutable std::mutex mutex_;
  std::multiset<std::uint64_t> applying_;
};

}  // namespace vesk::engine
