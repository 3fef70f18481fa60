#include "base/async/cancel_handle.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/detail/cut_short.h"
#include "base/async/detail/scope_executor.h"
#include "base/async/task.h"
#include "base/async/watch.h"

namespace vesk::base {

namespace detail {

// What a cancel does to one run going on: called once, from the thread that
// cancels, with the handle's list of runs locked; it only posts.
struct CancelHook {
  virtual ~CancelHook() = default;
  virtual void cancelled() = 0;
};

}  // namespace detail

struct CancelHandle::State {
  State()
      : cancel_watch(watch_channel(false).first), done_watch(watch_channel(false).first) {}

  std::atomic<bool> requested{false};
  // The runs of `until_cancelled` and `run_answering_cancel` going on now.
  std::mutex runs_mutex;
  std::vector<std::shared_ptr<detail::CancelHook>> runs;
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
    for (const auto& run : state_->runs) run->cancelled();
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
  Registered(std::mutex& mutex, std::vector<std::shared_ptr<CancelHook>>& runs, const CancelHook* run)
      : mutex_(mutex), runs_(runs), run_(run) {}
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;
  ~Registered() {
    std::lock_guard lock(mutex_);
    std::erase_if(runs_, [this](const std::shared_ptr<CancelHook>& listed) { return listed.get() == run_; });
  }

 private:
  std::mutex& mutex_;
  std::vector<std::shared_ptr<CancelHook>>& runs_;
  const CancelHook* run_;
};

// Lists `hook` for a cancel unless one came already: then false. Looked at
// under the lock that `cancel` takes after setting it, so a cancel either
// finds the hook listed or is seen here.
bool listed_unless_cancelled(std::mutex& mutex, std::vector<std::shared_ptr<CancelHook>>& runs,
                             const std::atomic<bool>& requested, std::shared_ptr<CancelHook> hook) {
  std::lock_guard lock(mutex);
  if (requested.load(std::memory_order_seq_cst)) return false;
  runs.push_back(std::move(hook));
  return true;
}

struct CutOnCancel final : CancelHook {
  explicit CutOnCancel(std::shared_ptr<CutShort> cut_run) : run(std::move(cut_run)) {}
  void cancelled() override { run->cut(); }
  std::shared_ptr<CutShort> run;
};

// Starts the answer to a cancel as a task of its own. `start` and `close`
// run on the awaiting task's executor, where a cancel posts `start`.
class AnswerOnCancel final : public CancelHook, public std::enable_shared_from_this<AnswerOnCancel> {
 public:
  AnswerOnCancel(boost::asio::any_io_executor executor, std::shared_ptr<CutShort> run,
                 std::function<Async<void>()> answer)
      : executor_(std::move(executor)), run_(std::move(run)), answer_(std::move(answer)) {}

  void cancelled() override {
    boost::asio::post(executor_, [self = shared_from_this()] { self->start(); });
  }

  void start() {
    if (closed_ || task_) return;
    task_ = spawn(executor_, answer_then_cut(answer_, run_));
  }

  // The work has ended: no answer starts any more; the one started, if
  // any, is given back.
  JoinHandle<void> close() {
    closed_ = true;
    return std::move(task_);
  }

 private:
  // The task holds its own copy of the answer, whatever that captured.
  static Async<void> answer_then_cut(std::function<Async<void>()> answer, std::shared_ptr<CutShort> run) {
    auto answering = answer();
    co_await std::move(answering);
    run->cut();
  }

  boost::asio::any_io_executor executor_;
  std::shared_ptr<CutShort> run_;
  std::function<Async<void>()> answer_;
  bool closed_ = false;
  JoinHandle<void> task_;
};

}  // namespace

Async<bool> run_until_cancelled(CancelHandle handle, Async<void> work) {
  auto run = std::make_shared<CutShort>(co_await boost::asio::this_coro::executor);
  CancelHandle::State& state = *handle.state_;
  const auto hook = std::make_shared<CutOnCancel>(run);
  if (!listed_unless_cancelled(state.runs_mutex, state.runs, state.requested, hook)) co_return true;
  const Registered registered(state.runs_mutex, state.runs, hook.get());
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

Async<bool> run_answering_cancel(CancelHandle handle, Async<void> work, std::function<Async<void>()> answer) {
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  auto run = std::make_shared<detail::CutShort>(executor);
  CancelHandle::State& state = *handle.state_;
  const auto hook = std::make_shared<detail::AnswerOnCancel>(executor, run, std::move(answer));
  std::optional<detail::Registered> registered;
  if (detail::listed_unless_cancelled(state.runs_mutex, state.runs, state.requested, hook)) {
    registered.emplace(state.runs_mutex, state.runs, hook.get());
  } else {
    hook->start();
  }
  bool cut = false;
  std::exception_ptr failure;
  try {
    auto running = detail::run_cut_short(std::move(run), std::move(work));
    cut = co_await std::move(running);
  } catch (...) {
    failure = std::current_exception();
  }
  registered.reset();
  JoinHandle<void> answering = hook->close();
  if (answering) {
    answering.abort();
    // A failure, this task's own abort among them, leaves nothing to wait
    // with: the answer stops at its next suspension point.
    if (!failure) {
      auto joining = std::move(answering).join();
      (void)co_await std::move(joining);
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_return cut;
}

}  // namespace vesk::base
