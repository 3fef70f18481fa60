#include "base/async/task.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "base/async/detail/scope_executor.h"
#include "base/async/strand_task.h"

namespace vesk::base {

std::string JoinError::message() const {
  if (kind == Kind::Aborted || !exception) return "the task was aborted";
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "the task failed";
  }
}

namespace detail {

boost::asio::any_io_executor task_base_executor(const boost::asio::any_io_executor& executor) {
  boost::asio::any_io_executor base = executor;
  if (const auto* scope = base.target<ScopeExecutor>()) base = scope->inner();
  if (const auto* strand = base.target<boost::asio::strand<boost::asio::any_io_executor>>()) {
    base = strand->get_inner_executor();
  } else if (const auto* context_strand = base.target<boost::asio::strand<boost::asio::io_context::executor_type>>()) {
    base = context_strand->get_inner_executor();
  }
  // The strand a task keeps must not hold the context's work count up: the
  // running coroutine does that itself.
  return boost::asio::prefer(base, boost::asio::execution::outstanding_work.untracked);
}

namespace {

// The body never lets an exception out; the completion has nothing to do but
// keep the signal alive until then. It names no executor of its own, so the
// handler Asio keeps in the signal holds none either: a handle may outlive
// the task's context.
struct TaskCompletion {
  std::shared_ptr<boost::asio::cancellation_signal> signal;

  using cancellation_slot_type = boost::asio::cancellation_slot;
  cancellation_slot_type get_cancellation_slot() const noexcept { return signal->slot(); }

  void operator()(std::exception_ptr) const {}
};

}  // namespace

void launch_task(const std::shared_ptr<TaskCore>& core, const boost::asio::any_io_executor& executor,
                 Async<void> body) {
  const boost::asio::any_io_executor base = task_base_executor(executor);
  boost::asio::any_io_executor strand;
  if (const auto* context = base.target<boost::asio::io_context::executor_type>()) {
    // Over a runtime's own context the strand wraps the context's executor
    // itself: it then fits inside an executor handle, so making the handle
    // allocates nothing and every hand-off to the strand skips a second
    // layer of type erasure.
    strand = boost::asio::make_strand(*context);
  } else {
    strand = boost::asio::make_strand(base);
  }
  core->started_on(strand);
  boost::asio::co_spawn(strand, std::move(body), TaskCompletion{core->signal()});
}

}  // namespace detail

bool is_strand(const boost::asio::any_io_executor& executor) {
  boost::asio::any_io_executor inner = executor;
  if (const auto* scope = inner.target<detail::ScopeExecutor>()) inner = scope->inner();
  return inner.target<boost::asio::strand<boost::asio::any_io_executor>>() != nullptr ||
         inner.target<boost::asio::strand<boost::asio::io_context::executor_type>>() != nullptr;
}

namespace detail {

void launch_task_on_strand(const std::shared_ptr<TaskCore>& core, const boost::asio::any_io_executor& strand,
                           Async<void> body) {
  boost::asio::any_io_executor own = strand;
  if (const auto* scope = own.target<ScopeExecutor>()) own = scope->inner();
  own = boost::asio::prefer(own, boost::asio::execution::outstanding_work.untracked);
  core->started_on(own);
  boost::asio::co_spawn(own, std::move(body), TaskCompletion{core->signal()});
}

void TaskCore::started_on(const boost::asio::any_io_executor& strand) {
  StateLock lock(mutex_);
  strand_ = strand;
}

void TaskCore::abort() {
  StateLock lock(mutex_);
  if (!frame_alive_ || abort_requested_ || !strand_) return;
  abort_requested_ = true;
  // The cancel is emitted on the task's strand, where it cannot overlap the
  // task itself or the completion of what it awaits. Posted with the lock
  // held: the frame cannot end meanwhile, so its context is still there.
  boost::asio::post(strand_, [self = shared_from_this()] {
    {
      StateLock lock(self->mutex_);
      if (!self->frame_alive_) return;
    }
    self->signal_->emit(boost::asio::cancellation_type::terminal);
  });
}

bool TaskCore::is_finished() const {
  StateLock lock(mutex_);
  return finished_;
}

Async<void> TaskCore::wait_finished() {
  auto self = shared_from_this();
  co_await wait_until(mutex_, waiters_, [&self]() -> std::optional<bool> {
    if (self->finished_) return true;
    return std::nullopt;
  });
}

void TaskCore::wait_finished_blocking() {
  std::unique_lock lock(mutex_);
  finished_cv_.wait(lock, [this] { return finished_; });
}

bool TaskCore::set_on_end(std::function<void()> on_end) {
  StateLock lock(mutex_);
  if (finished_) return false;
  on_end_ = std::move(on_end);
  return true;
}

void TaskCore::record_failure(std::exception_ptr error) {
  StateLock lock(mutex_);
  error_ = std::move(error);
}

void TaskCore::frame_ended() {
  std::function<void()> on_end;
  {
    StateLock lock(mutex_);
    frame_alive_ = false;
    finished_ = true;
    // Nothing of a finished task may keep its context's strand alive: a
    // handle can outlive the runtime.
    strand_ = boost::asio::any_io_executor();
    waiters_.notify_all();
    on_end = std::move(on_end_);
  }
  finished_cv_.notify_all();
  if (on_end) on_end();
}

std::optional<JoinError> TaskCore::outcome_locked(bool has_value) const {
  if (has_value) return std::nullopt;
  if (error_ && !abort_requested_) return JoinError{JoinError::Kind::Failed, error_};
  return JoinError{JoinError::Kind::Aborted, nullptr};
}

}  // namespace detail

}  // namespace vesk::base
