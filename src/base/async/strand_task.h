#pragma once
// Tasks that share a strand with their spawner instead of taking one of
// their own. A session that starts many short tasks and gathers their
// results keeps them all on its own strand: a task started from that strand
// runs at once, up to its first suspension, and every wake-up between them
// stays on the strand instead of crossing to another thread. The tasks still
// never run at the same time as each other or as the spawner; each is joined
// and aborted like any task.

#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "base/async/task.h"

namespace vesk::base {

namespace detail {

// Like `launch_task`, on `strand` itself (a task's cancel scope is dropped,
// the strand kept).
void launch_task_on_strand(const std::shared_ptr<TaskCore>& core, const boost::asio::any_io_executor& strand,
                           Async<void> body);

}  // namespace detail

// Whether `executor` is an Asio strand (under a task's cancel scope, if any).
bool is_strand(const boost::asio::any_io_executor& executor);

// Starts `work` as a task on `strand`, which must be a strand (a task's own
// executor is one). Started from that strand, the task runs before this
// returns until it first suspends.
template <class T>
JoinHandle<T> spawn_on_strand(const boost::asio::any_io_executor& strand, Async<T> work) {
  auto state = std::make_shared<detail::TaskState<T>>();
  detail::launch_task_on_strand(state, strand,
                                detail::task_body<T>(detail::FrameSentinel(state), state, std::move(work)));
  return JoinHandle<T>(std::move(state));
}

}  // namespace vesk::base
