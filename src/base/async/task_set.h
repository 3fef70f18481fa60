#pragma once
// A set of tasks owned together: dropping the set (or abort_all) aborts every
// task still in it. A task leaves the set when it ends, so a long-lived set
// does not grow with the tasks it has run.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "base/async/async.h"
#include "base/async/task.h"

namespace vesk::base {

namespace detail {
struct TaskSetState;
void add_to_task_set(const std::shared_ptr<TaskSetState>& set, std::shared_ptr<TaskCore> task);
}  // namespace detail

class TaskSet {
 public:
  TaskSet();
  TaskSet(TaskSet&&) noexcept;
  TaskSet& operator=(TaskSet&&) noexcept;
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet();

  // Starts `work` as a task of the set; its result is dropped.
  template <class T>
  void spawn(const boost::asio::any_io_executor& executor, Async<T> work) {
    detail::add_to_task_set(state_, base::spawn(executor, std::move(work)).core());
  }

  void abort_all();
  // Tasks of the set that have not ended yet.
  std::size_t size() const;

 private:
  std::shared_ptr<detail::TaskSetState> state_;
};

}  // namespace vesk::base
