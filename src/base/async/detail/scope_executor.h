#pragma once
// Internal to the runtime kit's .cpp files: the executor wrapper that carries
// a task's current cancel handle.
//
// Asio has no task-local storage, but every awaitable of a coroutine runs on
// the executor of its thread of execution. The scoped work is spawned (and
// awaited) on this wrapper around the awaiting coroutine's own executor, so
// the work and everything it awaits see the handle, and nothing else does.
// Every property query, requirement and preference goes to the wrapped
// executor, so the work runs exactly where it would have run.

#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/require.hpp>

#include "base/async/cancel_handle.h"

namespace vesk::base::detail {

class ScopeExecutor {
 public:
  ScopeExecutor(boost::asio::any_io_executor inner, CancelHandle handle) noexcept
      : inner_(std::move(inner)), handle_(std::move(handle)) {}

  const boost::asio::any_io_executor& inner() const noexcept { return inner_; }
  const CancelHandle& handle() const noexcept { return handle_; }

  template <class Function>
  void execute(Function&& function) const {
    inner_.execute(std::forward<Function>(function));
  }

  template <class Property>
    requires boost::asio::can_query<const boost::asio::any_io_executor&, const Property&>::value
  decltype(auto) query(const Property& property) const {
    return boost::asio::query(inner_, property);
  }

  template <class Property>
    requires boost::asio::can_require<const boost::asio::any_io_executor&, const Property&>::value
  ScopeExecutor require(const Property& property) const {
    return ScopeExecutor(boost::asio::require(inner_, property), handle_);
  }

  template <class Property>
    requires boost::asio::can_prefer<const boost::asio::any_io_executor&, const Property&>::value
  ScopeExecutor prefer(const Property& property) const {
    return ScopeExecutor(boost::asio::prefer(inner_, property), handle_);
  }

  friend bool operator==(const ScopeExecutor& a, const ScopeExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.handle_ == b.handle_;
  }
  friend bool operator!=(const ScopeExecutor& a, const ScopeExecutor& b) noexcept { return !(a == b); }

 private:
  boost::asio::any_io_executor inner_;
  CancelHandle handle_;
};

// The executor under any cancel scope and task strand: where a new task's
// strand is made.
boost::asio::any_io_executor task_base_executor(const boost::asio::any_io_executor& executor);

}  // namespace vesk::base::detail
