#include "base/async/cancel_handle.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/detail/cut_short.h"
#include "base/async/detail/scope_executor.h"
#include "base/async/watch.h"

namespace vesk::base {

struct CancelHandle::State {
  State()
      : cancel_watch(watch_channel(false).first), done_watch(watch_channel(false).first) {}

  std::atomic<bool> requested{false};
  // The runs of `until_cancelled` going on now.
  std::mutex runs_mutex;
  std::vector<std::shared_ptr<detail::CutShort>> runs;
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
  {
    // Cut under the lock that a run's frame takes to leave the list: once a
    // frame has left (also when its runtime shuts down), nothing is posted to
    // its executor, whose context may be gone next. `cut` only posts.
    std::lock_guard lock(state_->runs_mutex);
    for (const auto& run : state_->runs) run->cut();
    state_->runs.clear();
  }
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

namespace {

// Takes the run off the handle on every way out, the frame's destruction at
// a context's shutdown included: nothing is posted to a context that is gone.
class Registered {
 public:
  Registered(std::mutex& mutex, std::vector<std::shared_ptr<CutShort>>& runs, const std::shared_ptr<CutShort>& run)
      : mutex_(mutex), runs_(runs), run_(run.get()) {}
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;
  ~Registered() {
    std::lock_guard lock(mutex_);
    std::erase_if(runs_, [this](const std::shared_ptr<CutShort>& listed) { return listed.get() == run_; });
  }

 private:
  std::mutex& mutex_;
  std::vector<std::shared_ptr<CutShort>>& runs_;
  const CutShort* run_;
};

}  // namespace

Async<bool> run_until_cancelled(CancelHandle handle, Async<void> work) {
  auto run = std::make_shared<CutShort>(co_await boost::asio::this_coro::executor);
  CancelHandle::State& state = *handle.state_;
  bool cancelled = false;
  {
    // Looked at under the lock that `cancel` takes after setting it, so a
    // cancel either finds this run listed or is seen here.
    std::lock_guard lock(state.runs_mutex);
    cancelled = state.requested.load(std::memory_order_seq_cst);
    if (!cancelled) state.runs.push_back(run);
  }
  if (cancelled) co_return true;
  const Registered registered(state.runs_mutex, state.runs, run);
  co_return co_await run_cut_short(std::move(run), std::move(work));
}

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
