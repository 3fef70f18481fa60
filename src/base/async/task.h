#pragma once  // Notes on this area: docs/base/runtime.md
// Tasks: a coroutine spawned onto an executor runs on by itself, after its
// spawner has returned. Each task runs on a strand of its own, so the task,
// the completions of what it awaits and a request to abort it never run at
// the same time.
//
// JoinHandle<T> joins or aborts the task; dropping it leaves the task
// running. AbortOnDrop<T> aborts the task when it is dropped, for tasks whose
// owner going away must end them. An aborted task stops at its current (or
// next) suspension point: the await throws operation_aborted and the
// coroutine unwinds.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "base/async/async.h"
#include "base/async/detail/waiter.h"

namespace vesk::base {

// Why a task ended without a value.
struct JoinError {
  enum class Kind {
    // The task was aborted, or its runtime shut down before it ended.
    Aborted,
    // An exception escaped the task: a broken invariant.
    Failed,
  };
  Kind kind = Kind::Aborted;
  std::exception_ptr exception;

  // "the task was aborted", or the escaped exception's text.
  std::string message() const;
};

template <class T>
using JoinResult = std::expected<T, JoinError>;

namespace detail {

// The part of a task's shared record that does not depend on its value.
class TaskCore : public std::enable_shared_from_this<TaskCore> {
 public:
  TaskCore() = default;
  TaskCore(const TaskCore&) = delete;
  TaskCore& operator=(const TaskCore&) = delete;
  virtual ~TaskCore() = default;

  void abort();
  bool is_finished() const;
  Async<void> wait_finished();
  void wait_finished_blocking();
  // Runs `on_end` once the task has ended; false (and nothing stored) when it
  // already has.
  bool set_on_end(std::function<void()> on_end);

  // Used by the task's own body.
  void record_failure(std::exception_ptr error);
  void frame_ended();
  void started_on(const boost::asio::any_io_executor& strand);
  // Shared with the task's completion handler: Asio's view of the task's
  // cancel state lives in the signal and is read until that handler runs,
  // which may be after this record is gone.
  const std::shared_ptr<boost::asio::cancellation_signal>& signal() const { return signal_; }

 protected:
  // Reads the outcome once the task has ended; `has_value` says whether the
  // body stored its value. Called with `mutex_` held.
  std::optional<JoinError> outcome_locked(bool has_value) const;

  mutable std::mutex mutex_;

 private:
  bool finished_ = false;
  bool frame_alive_ = true;
  bool abort_requested_ = false;
  std::exception_ptr error_;
  boost::asio::any_io_executor strand_;
  std::shared_ptr<boost::asio::cancellation_signal> signal_ = std::make_shared<boost::asio::cancellation_signal>();
  WaitList waiters_;
  std::condition_variable finished_cv_;
  std::function<void()> on_end_;
};

template <class T>
using TaskValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
class TaskState final : public TaskCore {
 public:
  void store(TaskValue<T> value) {
    detail::StateLock lock(mutex_);
    value_.emplace(std::move(value));
  }

  JoinResult<T> take() {
    detail::StateLock lock(mutex_);
    if (auto error = outcome_locked(value_.has_value())) return std::unexpected(std::move(*error));
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      T value = std::move(*value_);
      value_.reset();
      return value;
    }
  }

 private:
  std::optional<TaskValue<T>> value_;
};

// Lives in the task's coroutine frame as its first parameter, so it is
// destroyed with the frame in every case: normal end, exception, or the
// runtime dropping a frame that never ran or never resumed.
class FrameSentinel {
 public:
  explicit FrameSentinel(std::shared_ptr<TaskCore> core) : core_(std::move(core)) {}
  FrameSentinel(FrameSentinel&& other) noexcept : core_(std::move(other.core_)) {}
  FrameSentinel& operator=(FrameSentinel&&) = delete;
  ~FrameSentinel() {
    if (core_) core_->frame_ended();
  }

 private:
  std::shared_ptr<TaskCore> core_;
};

template <class T>
Async<void> task_body([[maybe_unused]] FrameSentinel sentinel, std::shared_ptr<TaskState<T>> state, Async<T> work) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(work);
      state->store(std::monostate{});
    } else {
      state->store(co_await std::move(work));
    }
  } catch (...) {
    state->record_failure(std::current_exception());
  }
}

// Starts `body` on a new strand over the executor underneath `executor`
// (a task does not inherit its spawner's strand or cancel scope).
void launch_task(const std::shared_ptr<TaskCore>& core, const boost::asio::any_io_executor& executor,
                 Async<void> body);

template <class T>
Async<JoinResult<T>> join_task(std::shared_ptr<TaskState<T>> state) {
  if (!state) co_return std::unexpected(JoinError{});
  co_await state->wait_finished();
  co_return state->take();
}

}  // namespace detail

template <class T = void>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;

  explicit operator bool() const { return state_ != nullptr; }

  // Asks the task to stop; it ends at its current or next suspension point.
  // Harmless after the task ended.
  void abort() const {
    if (state_) state_->abort();
  }
  bool is_finished() const { return !state_ || state_->is_finished(); }

  // Waits for the task's end and gives its value. Cancelling the wait leaves
  // the task running.
  Async<JoinResult<T>> join() && { return detail::join_task<T>(std::move(state_)); }

  // The same, blocking the calling thread; never call it on a runtime thread.
  JoinResult<T> join_blocking() && {
    auto state = std::move(state_);
    if (!state) return std::unexpected(JoinError{});
    state->wait_finished_blocking();
    return state->take();
  }

  std::shared_ptr<detail::TaskCore> core() const { return state_; }

 private:
  template <class>
  friend class AbortOnDrop;

  std::shared_ptr<detail::TaskState<T>> state_;
};

// Owns a task: dropping the handle aborts it.
template <class T = void>
class AbortOnDrop {
 public:
  AbortOnDrop() = default;
  explicit AbortOnDrop(JoinHandle<T> handle) : handle_(std::move(handle)) {}
  AbortOnDrop(AbortOnDrop&&) noexcept = default;
  AbortOnDrop& operator=(AbortOnDrop&& other) noexcept {
    if (this != &other) {
      handle_.abort();
      handle_ = std::move(other.handle_);
    }
    return *this;
  }
  ~AbortOnDrop() { handle_.abort(); }

  explicit operator bool() const { return static_cast<bool>(handle_); }
  void abort() const { handle_.abort(); }
  bool is_finished() const { return handle_.is_finished(); }

  // Waits for the task's end. Cancelling the wait aborts the task, since the
  // handle is dropped with it.
  Async<JoinResult<T>> join() && { return join_owned(std::move(*this)); }

  // Gives up ownership: the task runs on when the returned handle is dropped.
  JoinHandle<T> release() && { return std::move(handle_); }

 private:
  static Async<JoinResult<T>> join_owned(AbortOnDrop owner) {
    co_return co_await detail::join_task<T>(owner.handle_.state_);
  }

  JoinHandle<T> handle_;
};

// Starts `work` as a task of its own on `executor`'s execution context.
template <class T>
JoinHandle<T> spawn(const boost::asio::any_io_executor& executor, Async<T> work) {
  auto state = std::make_shared<detail::TaskState<T>>();
  detail::launch_task(state, executor, detail::task_body<T>(detail::FrameSentinel(state), state, std::move(work)));
  return JoinHandle<T>(std::move(state));
}

}  // namespace vesk::base
