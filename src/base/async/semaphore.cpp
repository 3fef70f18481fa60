#include "base/async/semaphore.h"

#include <mutex>

#include <boost/asio/this_coro.hpp>

#include "base/async/detail/waiter.h"

namespace vesk::base {

namespace detail {

struct SemaphoreState {
  explicit SemaphoreState(std::size_t permits) : available(permits) {}

  // Hands permits to the waiters at the front while they suffice, those
  // ahead first; one ahead that cannot be served yet holds back the rest.
  // Mutex held.
  void grant_locked() {
    for (;;) {
      WaitList& list = waiters.empty() ? behind : waiters;
      Waiter* front = list.front();
      if (front == nullptr || front->amount > available) break;
      available -= front->amount;
      front->granted = true;
      list.notify(*front);
    }
  }

  WaitList& queue(Semaphore::Queue which) { return which == Semaphore::Queue::Ahead ? waiters : behind; }
  bool nobody_waits() const { return waiters.empty() && behind.empty(); }

  void give_back(std::size_t count) {
    detail::StateLock lock(mutex);
    available += count;
    grant_locked();
  }

  mutable std::mutex mutex;
  std::size_t available;
  bool closed = false;
  // Those ahead, then those behind.
  WaitList waiters;
  WaitList behind;
};

namespace {

// Gives back what a waiter that leaves early was granted, or unlinks it and
// lets the waiters behind it have a go.
class AcquireGuard {
 public:
  AcquireGuard(SemaphoreState& state, WaitList& list, Waiter& waiter) : state_(state), list_(list), waiter_(waiter) {}
  AcquireGuard(const AcquireGuard&) = delete;
  AcquireGuard& operator=(const AcquireGuard&) = delete;
  ~AcquireGuard() {
    if (done_) return;
    detail::StateLock lock(state_.mutex);
    if (waiter_.linked()) {
      list_.erase(waiter_);
    } else if (waiter_.granted) {
      state_.available += waiter_.amount;
    }
    state_.grant_locked();
  }
  void finish() { done_ = true; }

 private:
  SemaphoreState& state_;
  WaitList& list_;
  Waiter& waiter_;
  bool done_ = false;
};

}  // namespace

}  // namespace detail

SemaphorePermit::SemaphorePermit(std::shared_ptr<detail::SemaphoreState> state, std::size_t count)
    : state_(std::move(state)), count_(count) {}

SemaphorePermit::SemaphorePermit(SemaphorePermit&& other) noexcept
    : state_(std::move(other.state_)), count_(other.count_) {}

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    count_ = other.count_;
  }
  return *this;
}

SemaphorePermit::~SemaphorePermit() { release(); }

void SemaphorePermit::forget() { state_.reset(); }

void SemaphorePermit::release() {
  if (!state_) return;
  state_->give_back(count_);
  state_.reset();
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<detail::SemaphoreState>(permits)) {}

std::optional<SemaphorePermit> Semaphore::try_acquire(std::size_t count) const {
  detail::StateLock lock(state_->mutex);
  if (state_->closed || !state_->nobody_waits() || state_->available < count) return std::nullopt;
  state_->available -= count;
  return SemaphorePermit(state_, count);
}

Async<std::optional<SemaphorePermit>> Semaphore::acquire(std::size_t count, Queue queue) const {
  auto state = state_;
  detail::WaitList& list = state->queue(queue);
  {
    detail::StateLock lock(state->mutex);
    if (state->closed) co_return std::nullopt;
    // Nobody it must let pass: no waiter at all for an arrival behind, none
    // ahead for one ahead.
    const bool first = queue == Queue::Ahead ? state->waiters.empty() : state->nobody_waits();
    if (first && state->available >= count) {
      state->available -= count;
      co_return SemaphorePermit(state, count);
    }
  }
  detail::Waiter waiter;
  waiter.amount = count;
  detail::AcquireGuard guard(*state, list, waiter);
  {
    detail::StateLock lock(state->mutex);
    if (state->closed) {
      guard.finish();
      co_return std::nullopt;
    }
    list.push_back(waiter);
    state->grant_locked();
  }
  // Woken only to be granted permits or because the semaphore closed.
  co_await waiter.wait();
  detail::StateLock lock(state->mutex);
  guard.finish();
  if (!waiter.granted) co_return std::nullopt;
  co_return SemaphorePermit(state, count);
}

void Semaphore::add_permits(std::size_t count) const { state_->give_back(count); }

std::size_t Semaphore::available_permits() const {
  detail::StateLock lock(state_->mutex);
  return state_->available;
}

void Semaphore::close() const {
  detail::StateLock lock(state_->mutex);
  state_->closed = true;
  while (detail::Waiter* front = state_->waiters.front()) state_->waiters.notify(*front);
  while (detail::Waiter* front = state_->behind.front()) state_->behind.notify(*front);
}

bool Semaphore::is_closed() const {
  detail::StateLock lock(state_->mutex);
  return state_->closed;
}

}  // namespace vesk::base
