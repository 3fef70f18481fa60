#include "base/async/detail/waiter.h"

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace vesk::base::detail {

// A suspended wait: the awaiting task's handler, not yet run.
struct Waiter::Pending {
  Pending(WaiterService& owner, Waiter& for_waiter) : service(owner), waiter(for_waiter) {}
  virtual ~Pending() = default;
  // Hands the handler to its executor.
  virtual void complete(boost::system::error_code error) = 0;
  // Drops the handler unrun (its context is going away).
  virtual void destroy() = 0;

  WaiterService& service;
  Waiter& waiter;
  boost::asio::cancellation_slot slot;
  // The service's list; guarded by the service's mutex.
  bool listed = false;
  Pending* prev = nullptr;
  Pending* next = nullptr;
};

// Per execution context: the waits of its tasks that are suspended now.
class WaiterService : public boost::asio::execution_context::service {
 public:
  using key_type = WaiterService;
  static inline boost::asio::execution_context::id id;

  explicit WaiterService(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context) {}

  void add(Waiter::Pending& pending) {
    std::lock_guard lock(mutex_);
    pending.listed = true;
    pending.prev = nullptr;
    pending.next = head_;
    if (head_ != nullptr) head_->prev = &pending;
    head_ = &pending;
  }

  // Takes `pending` off the list and counts it as being delivered until
  // `delivered` is called. With the waiter's op mutex held.
  void take(Waiter::Pending& pending) {
    std::lock_guard lock(mutex_);
    unlink_locked(pending);
    ++in_flight_;
  }

  void delivered() {
    std::lock_guard lock(mutex_);
    if (--in_flight_ == 0) idle_.notify_all();
  }

 private:
  void unlink_locked(Waiter::Pending& pending) {
    if (!pending.listed) return;
    pending.listed = false;
    if (pending.prev != nullptr) {
      pending.prev->next = pending.next;
    } else {
      head_ = pending.next;
    }
    if (pending.next != nullptr) pending.next->prev = pending.prev;
    pending.prev = pending.next = nullptr;
  }

  void shutdown() override;

  std::mutex mutex_;
  std::condition_variable idle_;
  Waiter::Pending* head_ = nullptr;
  std::size_t in_flight_ = 0;
};

namespace {

// Wake-ups signalled under a StateLock wait here until the thread's outermost
// StateLock is released.
struct Deferred {
  Waiter::Pending* pending;
  boost::system::error_code error;
};

// Trivially destructible, so it stays usable to the thread's very end: the
// destructors of other thread-local and static objects, which run after the
// thread's own objects may be gone, still take StateLocks and signal.
struct ThreadLocks {
  int depth = 0;
  bool delivering = false;
  bool ending = false;  // the thread's thread-local objects are being destroyed
  std::vector<Deferred>* deferred = nullptr;
};

constinit thread_local ThreadLocks thread_locks;

// Frees the thread's list when the thread ends.
struct DeferredListOwner {
  ~DeferredListOwner() {
    thread_locks.ending = true;
    delete std::exchange(thread_locks.deferred, nullptr);
  }
};

std::vector<Deferred>& deferred_list() {
  ThreadLocks& locks = thread_locks;
  if (locks.deferred == nullptr) {
    locks.deferred = new std::vector<Deferred>();
    // Made once per thread, after the thread-locals made before this first
    // deferral, so destroyed before them. A list made after it is gone is
    // freed once delivered.
    thread_local DeferredListOwner owner;
    (void)owner;
  }
  return *locks.deferred;
}

void deliver(Waiter::Pending* pending, boost::system::error_code error) {
  WaiterService& service = pending->service;
  pending->complete(error);
  service.delivered();
}

void deliver_deferred() {
  ThreadLocks& locks = thread_locks;
  // Delivering may destroy frames whose destructors take StateLocks and
  // signal more waiters; those join this loop instead of nesting.
  if (locks.delivering || locks.deferred == nullptr) return;
  locks.delivering = true;
  // In the order signalled; the list may grow while it is walked.
  for (std::size_t i = 0; i < locks.deferred->size(); ++i) {
    const Deferred next = (*locks.deferred)[i];
    deliver(next.pending, next.error);
  }
  locks.deferred->clear();
  if (locks.ending) delete std::exchange(locks.deferred, nullptr);
  locks.delivering = false;
}

template <class Handler>
class PendingOp final : public Waiter::Pending {
 public:
  PendingOp(WaiterService& service, Waiter& waiter, Handler handler, boost::asio::any_io_executor work)
      : Waiter::Pending(service, waiter), handler_(std::move(handler)), work_(std::move(work)) {}

  void complete(boost::system::error_code error) override {
    Handler handler = std::move(handler_);
    boost::asio::any_io_executor executor = std::move(work_);
    delete this;
    // Never run inline: the task resumes on its own executor.
    boost::asio::post(executor, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
  }

  void destroy() override {
    slot.clear();
    delete this;
  }

 private:
  Handler handler_;
  // Keeps the context's work count up while the task waits, as any pending
  // Asio operation does.
  boost::asio::any_io_executor work_;
};

}  // namespace

StateLock::StateLock(std::mutex& mutex) : mutex_(mutex) {
  mutex_.lock();
  ++thread_locks.depth;
}

StateLock::~StateLock() {
  mutex_.unlock();
  if (--thread_locks.depth == 0) deliver_deferred();
}

struct Waiter::CancelWait {
  Waiter* waiter;
  void operator()(boost::asio::cancellation_type type) const {
    if ((type & (boost::asio::cancellation_type::terminal | boost::asio::cancellation_type::partial |
                 boost::asio::cancellation_type::total)) != boost::asio::cancellation_type::none) {
      waiter->cancel();
    }
  }
};

struct Waiter::Wake {
  Waiter* waiter;

  template <class Handler>
  void operator()(Handler&& handler) const {
    using HandlerType = std::decay_t<Handler>;
    const auto executor = boost::asio::get_associated_executor(handler);
    auto& service = boost::asio::use_service<WaiterService>(boost::asio::query(executor, boost::asio::execution::context));
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    std::lock_guard lock(waiter->op_mutex_);
    if (waiter->signalled_) {
      waiter->signalled_ = false;
      boost::asio::post(executor, [handler = HandlerType(std::forward<Handler>(handler))]() mutable {
        std::move(handler)(boost::system::error_code());
      });
      return;
    }
    auto* pending = new PendingOp<HandlerType>(
        service, *waiter, HandlerType(std::forward<Handler>(handler)),
        boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked));
    service.add(*pending);
    waiter->pending_ = pending;
    if (slot.is_connected()) {
      pending->slot = slot;
      slot.template emplace<CancelWait>(CancelWait{waiter});
    }
  }
};

Waiter::~Waiter() {
  assert(!linked());
  assert(pending_ == nullptr);
}

Async<void> Waiter::wait() {
  auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
  auto [error] =
      co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(Wake{this}, token);
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (error || state.cancelled() != boost::asio::cancellation_type::none) {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

void Waiter::signal() {
  Pending* pending = nullptr;
  {
    std::lock_guard lock(op_mutex_);
    pending = std::exchange(pending_, nullptr);
    if (pending == nullptr) {
      // Not suspended yet (or its context dropped the wait): the wake-up
      // waits for the next suspension.
      signalled_ = true;
      return;
    }
    pending->service.take(*pending);
  }
  if (thread_locks.depth > 0) {
    deferred_list().push_back(Deferred{pending, {}});
  } else {
    deliver(pending, {});
  }
}

void Waiter::cancel() {
  Pending* pending = nullptr;
  {
    std::lock_guard lock(op_mutex_);
    pending = std::exchange(pending_, nullptr);
    if (pending == nullptr) return;
    pending->service.take(*pending);
  }
  deliver(pending, boost::asio::error::operation_aborted);
}

void WaiterService::shutdown() {
  // The context drops its suspended waits with their tasks. No thread runs
  // the context any more, so no wait is added meanwhile.
  std::vector<Waiter::Pending*> dropped;
  {
    std::lock_guard lock(mutex_);
    while (head_ != nullptr) {
      dropped.push_back(head_);
      unlink_locked(*head_);
    }
  }
  for (Waiter::Pending* pending : dropped) {
    {
      std::lock_guard lock(pending->waiter.op_mutex_);
      // Another thread took it first: that thread delivers it.
      if (pending->waiter.pending_ != pending) continue;
      pending->waiter.pending_ = nullptr;
    }
    pending->destroy();
  }
  // A wake-up another thread took is delivered into this context, which must
  // outlive the delivery.
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return in_flight_ == 0; });
}

void WaitList::push_back(Waiter& waiter) {
  assert(!waiter.linked());
  waiter.list_ = this;
  waiter.prev_ = tail_;
  waiter.next_ = nullptr;
  if (tail_ != nullptr) {
    tail_->next_ = &waiter;
  } else {
    head_ = &waiter;
  }
  tail_ = &waiter;
}

void WaitList::erase(Waiter& waiter) {
  assert(waiter.list_ == this);
  if (waiter.prev_ != nullptr) {
    waiter.prev_->next_ = waiter.next_;
  } else {
    head_ = waiter.next_;
  }
  if (waiter.next_ != nullptr) {
    waiter.next_->prev_ = waiter.prev_;
  } else {
    tail_ = waiter.prev_;
  }
  waiter.prev_ = nullptr;
  waiter.next_ = nullptr;
  waiter.list_ = nullptr;
}

void WaitList::notify(Waiter& waiter) {
  assert(thread_locks.depth > 0);
  erase(waiter);
  waiter.notified_ = true;
  waiter.signal();
}

bool WaitList::notify_one() {
  if (head_ == nullptr) return false;
  notify(*head_);
  return true;
}

void WaitList::notify_all() {
  while (head_ != nullptr) notify(*head_);
}

}  // namespace vesk::base::detail
