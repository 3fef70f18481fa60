#pragma once
// The one suspension point under every primitive of the runtime kit.
//
// A primitive keeps its state behind a plain mutex, always taken through a
// StateLock, and a WaitList of the tasks that wait on it. A waiting task
// links a Waiter (which lives in its own coroutine frame), releases the mutex
// and suspends; whoever changes the state unlinks waiters and signals them
// while holding the mutex. The wake-ups themselves are handed to the waiting
// tasks' executors only once every StateLock of the signalling thread is
// released, so nothing a wake-up sets off can run into a lock still held.
//
// The suspended operation is registered with its task's own execution
// context: when that context is torn down it destroys the operation, and with
// it the waiting frame, whose guard unlinks the waiter. Primitives can
// therefore be shared between runtimes, and a runtime can shut down under
// tasks that wait.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "base/async/async.h"

namespace vesk::base::detail {

class WaitList;
class WaiterService;

// Locks a primitive's mutex. When the thread's outermost StateLock is
// released, the wake-ups signalled meanwhile are delivered.
class StateLock {
 public:
  explicit StateLock(std::mutex& mutex);
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  ~StateLock();

 private:
  std::mutex& mutex_;
};

class Waiter {
 public:
  Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  ~Waiter();

  // Suspends until a notifier signals this waiter. Throws
  // operation_aborted when the awaiting task is cancelled, also when the
  // cancel arrives together with the signal: a cancelled task never goes on
  // to consume what the signal announced.
  Async<void> wait();

  // The following are read and written with the primitive's mutex held.
  bool linked() const { return list_ != nullptr; }
  bool notified() const { return notified_; }
  void rearm() { notified_ = false; }

  // Free for the primitive's use: how much the waiter asks for, and whether
  // the notifier handed it over.
  std::size_t amount = 0;
  bool granted = false;

  struct Pending;

 private:
  friend class WaitList;
  friend class WaiterService;
  struct Wake;
  struct CancelWait;

  void signal();
  void cancel();

  // Guards the suspended operation against the notifier, a cancel and the
  // context's shutdown, which may come from three threads.
  std::mutex op_mutex_;
  Pending* pending_ = nullptr;
  bool signalled_ = false;

  // The primitive's list; guarded by the primitive's mutex.
  Waiter* prev_ = nullptr;
  Waiter* next_ = nullptr;
  WaitList* list_ = nullptr;
  bool notified_ = false;
};

// First-in first-out list of waiters. Every call needs the owning primitive's
// mutex held through a StateLock.
class WaitList {
 public:
  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  bool empty() const { return head_ == nullptr; }
  Waiter* front() const { return head_; }
  void push_back(Waiter& waiter);
  void erase(Waiter& waiter);
  // Unlinks `waiter`, marks it notified and signals it.
  void notify(Waiter& waiter);
  // Notifies the oldest waiter; false when nobody waits.
  bool notify_one();
  void notify_all();

 private:
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
};

// Unlinks a waiter whose task leaves the wait early (cancelled, or its frame
// destroyed), and hands a wake-up it took but will not use to the next
// waiter, so that no wake-up is lost with it.
class WaitGuard {
 public:
  WaitGuard(std::mutex& mutex, WaitList& list, Waiter& waiter) : mutex_(mutex), list_(list), waiter_(waiter) {}
  WaitGuard(const WaitGuard&) = delete;
  WaitGuard& operator=(const WaitGuard&) = delete;
  ~WaitGuard() {
    if (done_) return;
    StateLock lock(mutex_);
    if (waiter_.linked()) {
      list_.erase(waiter_);
    } else if (waiter_.notified()) {
      list_.notify_one();
    }
  }
  // The wait ended normally; call with the mutex held.
  void finish() { done_ = true; }

 private:
  std::mutex& mutex_;
  WaitList& list_;
  Waiter& waiter_;
  bool done_ = false;
};

template <class Attempt>
using AttemptResult = typename std::invoke_result_t<Attempt&>::value_type;

// Calls `attempt` with `mutex` held until it gives a value, suspending on
// `list` between attempts. `attempt` returns an optional; the state it reads
// must outlive the wait (the caller keeps it in its own frame). Callers pass
// lambdas that capture references only: GCC 12 destroys a lambda written
// inside a co_await statement twice, which is harmless only for those.
template <class Attempt>
Async<AttemptResult<Attempt>> wait_until(std::mutex& mutex, WaitList& list, Attempt attempt) {
  {
    StateLock lock(mutex);
    if (auto ready = attempt()) co_return std::move(*ready);
  }
  Waiter waiter;
  WaitGuard guard(mutex, list, waiter);
  for (;;) {
    {
      StateLock lock(mutex);
      if (auto ready = attempt()) {
        guard.finish();
        co_return std::move(*ready);
      }
      waiter.rearm();
      list.push_back(waiter);
    }
    co_await waiter.wait();
  }
}

}  // namespace vesk::base::detail
