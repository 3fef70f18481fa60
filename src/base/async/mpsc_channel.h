#pragma once
// Multi-producer, single-consumer queues, first in first out.
//
// Unbounded: sending never waits. Bounded: sending waits while `capacity`
// values are queued. Either way: senders are copied freely and each copy
// counts; once the last sender is gone the receiver drains what is queued
// and then sees the end. When the receiver is closed or dropped, every send
// fails (`is_closed` tells beforehand) and the values still queued are
// dropped with the receiver.

#include <cstddef>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/async/async.h"
#include "base/async/async_fwd.h"
#include "base/async/channel_errors.h"
#include "base/async/detail/waiter.h"

namespace vesk::base {

namespace detail {

template <class T>
struct MpscState {
  explicit MpscState(std::size_t limit) : capacity(limit) {}

  std::mutex mutex;
  std::deque<T> queue;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_open = true;
  WaitList receiver_waiters;
  WaitList sender_waiters;

  // Queues `value` when there is room; gives it back otherwise. Mutex held.
  bool push_locked(T& value) {
    if (queue.size() >= capacity) return false;
    queue.push_back(std::move(value));
    receiver_waiters.notify_all();
    return true;
  }

  std::optional<T> pop_locked() {
    if (queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(queue.front()));
    queue.pop_front();
    if (capacity != std::numeric_limits<std::size_t>::max()) sender_waiters.notify_one();
    return value;
  }

  // Nothing is queued and nothing more can come.
  bool drained_locked() const { return queue.empty() && (senders == 0 || !receiver_open); }

  // Closes the receiving side; the queue is handed back so its values die
  // outside the mutex.
  std::deque<T> close_receiver(bool drop_queued) {
    std::deque<T> dropped;
    detail::StateLock lock(mutex);
    receiver_open = false;
    if (drop_queued) std::swap(dropped, queue);
    sender_waiters.notify_all();
    return dropped;
  }

  void add_sender() {
    detail::StateLock lock(mutex);
    ++senders;
  }

  void remove_sender() {
    detail::StateLock lock(mutex);
    if (--senders == 0) receiver_waiters.notify_all();
  }
};

// What both senders share: counting, closed state.
template <class T>
class MpscSenderBase {
 public:
  MpscSenderBase() = default;
  explicit MpscSenderBase(std::shared_ptr<MpscState<T>> state) : state_(std::move(state)) {}
  MpscSenderBase(const MpscSenderBase& other) : state_(other.state_) {
    if (state_) state_->add_sender();
  }
  MpscSenderBase(MpscSenderBase&& other) noexcept : state_(std::move(other.state_)) {}
  MpscSenderBase& operator=(MpscSenderBase other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~MpscSenderBase() {
    if (state_) state_->remove_sender();
  }

  explicit operator bool() const { return state_ != nullptr; }

  // True once the receiver is closed or gone: sends fail from then on.
  bool is_closed() const {
    if (!state_) return true;
    detail::StateLock lock(state_->mutex);
    return !state_->receiver_open;
  }

  // Whether both senders feed the same channel.
  bool same_channel(const MpscSenderBase& other) const { return state_ == other.state_; }

 protected:
  std::shared_ptr<MpscState<T>> state_;
};

template <class T>
class MpscReceiverBase {
 public:
  MpscReceiverBase() = default;
  explicit MpscReceiverBase(std::shared_ptr<MpscState<T>> state) : state_(std::move(state)) {}
  MpscReceiverBase(MpscReceiverBase&&) noexcept = default;
  MpscReceiverBase& operator=(MpscReceiverBase&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~MpscReceiverBase() { drop(); }

  explicit operator bool() const { return state_ != nullptr; }

  // The next value; none once every sender is gone and the queue is empty.
  Async<std::optional<T>> recv() {
    auto state = state_;
    co_return co_await wait_until(state->mutex, state->receiver_waiters,
                                  [&state]() -> std::optional<std::optional<T>> {
                                    if (auto value = state->pop_locked()) return value;
                                    if (state->drained_locked()) return std::optional<T>();
                                    return std::nullopt;
                                  });
  }

  std::expected<T, TryRecvError> try_recv() {
    detail::StateLock lock(state_->mutex);
    if (auto value = state_->pop_locked()) return std::move(*value);
    return std::unexpected(state_->drained_locked() ? TryRecvError::Disconnected : TryRecvError::Empty);
  }

  // Refuses further sends; values already queued can still be received,
  // and then the end.
  void close() { state_->close_receiver(false); }

 private:
  void drop() {
    if (!state_) return;
    std::deque<T> dropped = state_->close_receiver(true);
  }

  std::shared_ptr<MpscState<T>> state_;
};

}  // namespace detail

template <class T>
class UnboundedSender : public detail::MpscSenderBase<T> {
 public:
  using detail::MpscSenderBase<T>::MpscSenderBase;

  // Queues `value` without waiting. False (and the value dropped) when the
  // receiver is closed or gone.
  bool send(T value) const {
    if (!this->state_) return false;
    detail::StateLock lock(this->state_->mutex);
    if (!this->state_->receiver_open) return false;
    return this->state_->push_locked(value);
  }
};

template <class T>
class UnboundedReceiver : public detail::MpscReceiverBase<T> {
 public:
  using detail::MpscReceiverBase<T>::MpscReceiverBase;
};

template <class T>
class BoundedSender : public detail::MpscSenderBase<T> {
 public:
  using detail::MpscSenderBase<T>::MpscSenderBase;

  // Queues `value`, waiting while the queue is full. False (and the value
  // dropped) when the receiver is closed or gone.
  Async<bool> send(T value) const {
    auto state = this->state_;
    if (!state) co_return false;
    co_return co_await detail::wait_until(state->mutex, state->sender_waiters, [&state, &value]() -> std::optional<bool> {
      if (!state->receiver_open) return false;
      if (state->push_locked(value)) return true;
      return std::nullopt;
    });
  }

  // Queues `value` only if there is room now; otherwise the value is dropped
  // and the reason given.
  std::expected<void, TrySendError> try_send(T value) const {
    if (!this->state_) return std::unexpected(TrySendError::Closed);
    detail::StateLock lock(this->state_->mutex);
    if (!this->state_->receiver_open) return std::unexpected(TrySendError::Closed);
    if (!this->state_->push_locked(value)) return std::unexpected(TrySendError::Full);
    return {};
  }
};

template <class T>
class BoundedReceiver : public detail::MpscReceiverBase<T> {
 public:
  using detail::MpscReceiverBase<T>::MpscReceiverBase;
};

template <class T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> unbounded_channel() {
  auto state = std::make_shared<detail::MpscState<T>>(std::numeric_limits<std::size_t>::max());
  return {UnboundedSender<T>(state), UnboundedReceiver<T>(state)};
}

// `capacity` 0 is taken as 1.
template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::MpscState<T>>(capacity == 0 ? 1 : capacity);
  return {BoundedSender<T>(state), BoundedReceiver<T>(state)};
}

}  // namespace vesk::base
