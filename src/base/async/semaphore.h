#pragma once
// Counting semaphore for tasks. Waiters are served first in, first out, and a
// permit is handed straight to the waiter it was released for, so a stream of
// small requests cannot starve a large one. A waiter may queue behind: it is
// served only when nobody waits ahead, so one kind of work can keep its
// turn before another that asked earlier. Closing wakes every waiter with
// nothing and refuses later acquisitions.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/async/async.h"

namespace vesk::base {

namespace detail {
struct SemaphoreState;
}

// Permits held; dropping it gives them back.
class SemaphorePermit {
 public:
  SemaphorePermit(SemaphorePermit&& other) noexcept;
  SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
  SemaphorePermit(const SemaphorePermit&) = delete;
  SemaphorePermit& operator=(const SemaphorePermit&) = delete;
  ~SemaphorePermit();

  std::size_t count() const { return count_; }
  // Keeps the permits out of the semaphore for good.
  void forget();

 private:
  friend class Semaphore;
  SemaphorePermit(std::shared_ptr<detail::SemaphoreState> state, std::size_t count);
  void release();

  std::shared_ptr<detail::SemaphoreState> state_;
  std::size_t count_ = 0;
};

class Semaphore {
 public:
  // Which queue a waiter joins. Freed permits go to the waiters ahead in
  // order, and to those behind, in order, only while none waits ahead.
  enum class Queue : std::uint8_t { Ahead, Behind };

  explicit Semaphore(std::size_t permits);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits for `count` permits. None once the semaphore is closed. A waiter
  // ahead passes every waiter behind, never one ahead.
  Async<std::optional<SemaphorePermit>> acquire(std::size_t count = 1, Queue queue = Queue::Ahead) const;
  // The permits if they are free now (and nobody waits before), else none.
  std::optional<SemaphorePermit> try_acquire(std::size_t count = 1) const;
  void add_permits(std::size_t count) const;
  std::size_t available_permits() const;
  // Wakes every waiter with nothing; later acquisitions give nothing.
  // Permits already held stay valid.
  void close() const;
  bool is_closed() const;

 private:
  std::shared_ptr<detail::SemaphoreState> state_;
};

}  // namespace vesk::base
