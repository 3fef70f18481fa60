#include "base/async/detail/deadline_watch.h"

#include <thread>
#include <utility>

#include "base/runtime/runtime.h"

namespace vesk::base::detail {

DeadlineWatch& DeadlineWatch::instance() {
  // Never destroyed: a limit may still be forgotten by a frame that goes
  // with a context torn down while the process exits.
  static DeadlineWatch* const watch = [] {
    auto* made = new DeadlineWatch();
    std::thread([made] { made->run(); }).detach();
    return made;
  }();
  return *watch;
}

DeadlineWatch::Key DeadlineWatch::watch(Clock::time_point deadline, std::shared_ptr<Due> due) {
  bool nearer = false;
  Key key;
  {
    std::lock_guard lock(mutex_);
    due->listed = true;
    key = deadlines_.emplace(deadline, std::move(due));
    if (deadline < sleeping_until_) {
      sleeping_until_ = deadline;
      nearer = true;
    }
  }
  if (nearer) wake_.notify_one();
  return key;
}

void DeadlineWatch::forget(Key key, Due& due) {
  std::shared_ptr<Due> last;
  std::lock_guard lock(mutex_);
  if (!due.listed) return;
  due.listed = false;
  // The entry may hold the last reference; it is dropped outside the lock.
  last = std::move(key->second);
  deadlines_.erase(key);
}

void DeadlineWatch::run() {
  set_current_thread_name("vesk-deadlines");
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto now = Clock::now();
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
      const auto first = deadlines_.begin();
      first->second->listed = false;
      first->second->passed();
      deadlines_.erase(first);
    }
    // A limit that ended in time stays out of this: the thread may wake at
    // its deadline for nothing, which costs one wake-up, not one per limit.
    sleeping_until_ = deadlines_.empty() ? Clock::time_point::max() : deadlines_.begin()->first;
    if (sleeping_until_ == Clock::time_point::max()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, sleeping_until_);
    }
  }
}

}  // namespace vesk::base::detail
