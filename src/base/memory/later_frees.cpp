#include "base/memory/later_frees.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>

namespace vesk::base {

namespace {

class LaterFrees {
 public:
  explicit LaterFrees(LaterFrees* parents = nullptr) : parents_(parents) {}

  // Queues the object; gives it back, unqueued, when the queue is full, the
  // process is exiting or no freeing thread can be started.
  std::unique_ptr<HeldForFree> add(std::unique_ptr<HeldForFree> held) {
    std::lock_guard guard(mutex_);
    if (exiting_ || waiting_.size() >= max_waiting_frees) return held;
    if (!thread_.joinable()) {
      // Called from destructors: a process out of threads frees in line.
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        return held;
      }
    }
    waiting_.push_back(std::move(held));
    ++added_;
    wake_.notify_all();
    return nullptr;
  }

  void wait() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = added_;
    freed_.wait(lock, [&] { return done_ >= target; });
  }

  // At exit the waiting objects are destroyed on the exiting thread and the
  // freeing thread ends; later ones are destroyed by their callers.
  void exit() {
    std::deque<std::unique_ptr<HeldForFree>> left;
    std::thread thread;
    {
      std::lock_guard guard(mutex_);
      exiting_ = true;
      left.swap(waiting_);
      thread.swap(thread_);
      wake_.notify_all();
    }
    left.clear();
    if (thread.joinable()) thread.join();
    std::lock_guard guard(mutex_);
    done_ = added_;
    freed_.notify_all();
  }

  // A fork copies the lock and the queue but not the freeing thread: the
  // lock is held across it, and the child starts a queue of its own.
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return exiting_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      std::unique_ptr<HeldForFree> next = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      next.reset();
      lock.lock();
      ++done_;
      freed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable freed_;
  std::deque<std::unique_ptr<HeldForFree>> waiting_;
  std::uint64_t added_ = 0;
  std::uint64_t done_ = 0;
  bool exiting_ = false;
  std::thread thread_;
  // In a forked child, the parent's queue as the fork copied it: kept
  // reachable, so a leak check at the child's exit does not report it.
  LaterFrees* parents_;
};

// Never destroyed: threads still running while the process exits may hand
// objects over after the exit handler has run, and then free their own.
LaterFrees* current = nullptr;
std::once_flag made;

LaterFrees& later_frees() {
  std::call_once(made, [] {
    current = new LaterFrees;
    ::pthread_atfork([] { current->lock(); }, [] { current->unlock(); }, [] { current = new LaterFrees(current); });
    std::atexit([] { current->exit(); });
  });
  return *current;
}

thread_local HeldFrees* holding = nullptr;

}  // namespace

HeldFrees::HeldFrees() : outer_(holding) { holding = this; }

HeldFrees::~HeldFrees() {
  holding = outer_;
  if (!held_.empty()) free_later(std::move(held_));
}

void HeldFrees::add(std::unique_ptr<HeldForFree> held) { held_.push_back(std::move(held)); }

void free_held_later(std::unique_ptr<HeldForFree> held) {
  if (!held) return;
  if (holding != nullptr) return holding->add(std::move(held));
  std::unique_ptr<HeldForFree> refused = later_frees().add(std::move(held));
  refused.reset();
}

void wait_for_later_frees() { later_frees().wait(); }

}  // namespace vesk::base
