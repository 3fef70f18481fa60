/*
 * Keeps a mutex-guarded map from an id to the core of a running task. Adding a task inserts it
 * first and then registers an end callback that erases its entry. Destruction and move assignment
 * abort what is left.
 */
#include "base/async/task_set.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace vesk::base {

namespace detail {

struct TaskSetState {
  std::mutex mutex;
  std::uint64_t next_id = 0;
  std::unordered_map<std::uint64_t, std::shared_ptr<TaskCore>> tasks;
};

void add_to_task_set(const std::shared_ptr<TaskSetState>& set, std::shared_ptr<TaskCore> task) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(set->mutex);
    id = set->next_id++;
    set->tasks.emplace(id, task);
  }
  // Holding the set weakly lets a task outlive it without keeping its state alive.
  const bool pending = task->set_on_end([weak = std::weak_ptr<TaskSetState>(set), id] {
    if (auto state = weak.lock()) {
      // Declared before the lock, so the reference is dropped after the mutex is released.
      std::shared_ptr<TaskCore> ended;
      std::lock_guard lock(state->mutex);
      if (auto it = state->tasks.find(id); it != state->tasks.end()) {
        ended = std::move(it->second);
        state->tasks.erase(it);
      }
    }
  });
  // The task ended before the callback was stored, so its entry is erased here.
  if (!pending) {
    std::lock_guard lock(set->mutex);
    set->tasks.erase(id);
  }
}

}  // namespace detail

TaskSet::TaskSet() : state_(std::make_shared<detail::TaskSetState>()) {}

TaskSet::TaskSet(TaskSet&&) noexcept = default;

TaskSet& TaskSet::operator=(TaskSet&& other) noexcept {
  if (this != &other) {
    abort_all();
    state_ = std::move(other.state_);
  }
  return *this;
}

TaskSet::~TaskSet() { abort_all(); }

void TaskSet::abort_all() {
  if (!state_) return;
  // Copied so that abort runs without the set's mutex held.
  std::vector<std::shared_ptr<detail::TaskCore>> tasks;
  {
    std::lock_guard lock(state_->mutex);
    tasks.reserve(state_->tasks.size());
    for (auto& [id, task] : state_->tasks) tasks.push_back(task);
  }
  for (const auto& task : tasks) task->abort();
}

std::size_t TaskSet::size() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->tasks.size();
}

}  // namespace vesk::base
