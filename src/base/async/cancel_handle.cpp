#include "base/async/cancel_handle.h"

#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/detail/scope_executor.h"
#include "base/async/watch.h"

namespace vesk::base {

struct CancelHandle::State {
  State()
      : cancel_watch(watch_channel(false).first), done_watch(watch_channel(false).first) {}

  std::atomic<bool> requested{false};
  WatchSender<bool> cancel_watch;
  WatchSender<bool> done_watch;
};

namespace {

bool set_once(bool& value) {
  if (value) return false;
  value = true;
  return true;
}

Async<void> wait_true(const WatchSender<bool>& watch) {
  // A fresh subscription looks at the current value first, so a value
  // published before anybody waited is not missed.
  auto receiver = watch.subscribe();
  co_await receiver.wait_for([](bool value) { return value; });
}

}  // namespace

CancelHandle::CancelHandle() : state_(std::make_shared<State>()) {}

void CancelHandle::cancel() const {
  // Stored before it is published: a task woken by `cancelled` always finds
  // `is_cancelled` true.
  state_->requested.store(true, std::memory_order_seq_cst);
  state_->cancel_watch.send_if_modified(set_once);
}

bool CancelHandle::is_cancelled() const { return state_->requested.load(std::memory_order_seq_cst); }

Async<void> CancelHandle::cancelled() const {
  auto state = state_;
  co_await wait_true(state->cancel_watch);
}

void CancelHandle::finish() const { state_->done_watch.send_if_modified(set_once); }

Async<void> CancelHandle::wait() const {
  auto state = state_;
  co_await wait_true(state->done_watch);
}

Async<std::optional<CancelHandle>> current_cancel_handle() {
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  if (const auto* scope = executor.target<detail::ScopeExecutor>()) co_return scope->handle();
  co_return std::nullopt;
}

namespace detail {

Async<void> run_in_cancel_scope(CancelHandle handle, Async<void> work) {
  boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  // A nested scope replaces the outer one instead of wrapping it.
  if (const auto* scope = executor.target<ScopeExecutor>()) executor = scope->inner();
  // The scoped work is a child thread of execution on the same underlying
  // executor (so on the same strand); cancelling the awaiting task cancels it.
  co_await boost::asio::co_spawn(ScopeExecutor(std::move(executor), std::move(handle)), std::move(work),
                                 boost::asio::use_awaitable);
}

}  // namespace detail

}  // namespace vesk::base
