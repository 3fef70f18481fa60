#pragma once
// Broadcast channel: every receiver gets every value sent after it
// subscribed, in one order for all. The channel keeps at most the last
// `capacity` values, and only those some receiver has still to take (a value
// may be large: a workspace with every tab's text); a receiver that falls
// further behind is told it lagged and by how many values, and goes on from
// the oldest value still kept. Once every sender is gone, receivers see the
// end after the values left for them.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/async/async.h"
#include "base/async/detail/waiter.h"

namespace vesk::base {

struct BroadcastRecvError {
  enum class Kind {
    // Values were lost; `skipped` says how many.
    Lagged,
    // Every sender is gone and nothing is left to receive.
    Closed,
  };
  Kind kind = Kind::Closed;
  std::uint64_t skipped = 0;
};

template <class T>
using BroadcastRecv = std::expected<T, BroadcastRecvError>;

namespace detail {

template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t limit) : capacity(limit) {}

  // A value and how many receivers have still to take it. The last one
  // takes it by move.
  struct Slot {
    T value;
    std::size_t pending = 0;
  };

  std::mutex mutex;
  std::size_t capacity;
  // Values with sequence numbers [head, next).
  std::deque<Slot> buffer;
  std::uint64_t head = 0;
  std::uint64_t next = 0;
  std::size_t senders = 1;
  std::size_t receivers = 0;
  WaitList waiters;
  // Receivers that poll instead of waiting, by bell number: each bell is
  // rung on every send and when the channel closes.
  std::map<std::uint64_t, std::function<void()>> bells;
  std::uint64_t next_bell = 1;

  // Mutex held. A bell only queues a wake-up, which is delivered once the
  // outermost state lock is released, so ringing here runs nothing.
  void ring_bells_locked() const {
    for (const auto& [number, bell] : bells) bell();
  }

  // Mutex held. Drops the oldest values no receiver has still to take,
  // moving them to `dropped` when given, so that a value still whole is
  // destroyed after the lock is released.
  void drop_taken_locked(std::deque<Slot>* dropped = nullptr) {
    while (!buffer.empty() && buffer.front().pending == 0) {
      if (dropped) dropped->push_back(std::move(buffer.front()));
      buffer.pop_front();
      ++head;
    }
  }

  // Mutex held. A receiver at `position` joins the takers of every value
  // kept from there on.
  void join_takers_locked(std::uint64_t position) {
    for (std::uint64_t at = position < head ? head : position; at < next; ++at) {
      ++buffer[static_cast<std::size_t>(at - head)].pending;
    }
  }

  // Mutex held. A receiver at `position` leaves; what no one else needs is
  // moved to `dropped`.
  void leave_takers_locked(std::uint64_t position, std::deque<Slot>& dropped) {
    for (std::uint64_t at = position < head ? head : position; at < next; ++at) {
      --buffer[static_cast<std::size_t>(at - head)].pending;
    }
    drop_taken_locked(&dropped);
  }

  // Mutex held. Moves the value at `position` (or the reason there is none)
  // into the result; advances `position`.
  std::optional<BroadcastRecv<T>> take_locked(std::uint64_t& position) {
    if (position < head) {
      const std::uint64_t skipped = head - position;
      position = head;
      return BroadcastRecv<T>(std::unexpected(BroadcastRecvError{BroadcastRecvError::Kind::Lagged, skipped}));
    }
    if (position < next) {
      Slot& slot = buffer[static_cast<std::size_t>(position++ - head)];
      if (--slot.pending > 0) return BroadcastRecv<T>(slot.value);
      BroadcastRecv<T> last(std::move(slot.value));
      drop_taken_locked();
      return last;
    }
    if (senders == 0) return BroadcastRecv<T>(std::unexpected(BroadcastRecvError{BroadcastRecvError::Kind::Closed, 0}));
    return std::nullopt;
  }
};

}  // namespace detail

template <class T>
class BroadcastReceiver;

template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {}
  BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
    detail::StateLock lock(state_->mutex);
    ++state_->senders;
  }
  BroadcastSender(BroadcastSender&& other) noexcept : state_(std::move(other.state_)) {}
  BroadcastSender& operator=(BroadcastSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~BroadcastSender() {
    if (!state_) return;
    detail::StateLock lock(state_->mutex);
    if (--state_->senders == 0) {
      state_->waiters.notify_all();
      state_->ring_bells_locked();
    }
  }

  // Sends `value` to every current receiver; gives how many there are. With
  // no receiver the value is dropped and 0 given.
  std::size_t send(T value) const {
    std::optional<typename detail::BroadcastState<T>::Slot> overwritten;
    detail::StateLock lock(state_->mutex);
    if (state_->receivers == 0) return 0;
    state_->buffer.push_back({std::move(value), state_->receivers});
    ++state_->next;
    if (state_->buffer.size() > state_->capacity) {
      overwritten.emplace(std::move(state_->buffer.front()));
      state_->buffer.pop_front();
      ++state_->head;
    }
    state_->waiters.notify_all();
    state_->ring_bells_locked();
    return state_->receivers;
  }

  // A receiver that gets the values sent from now on.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

  std::size_t receiver_count() const {
    detail::StateLock lock(state_->mutex);
    return state_->receivers;
  }

 private:
  std::shared_ptr<detail::BroadcastState<T>> state_;
};

template <class T>
class BroadcastReceiver {
 public:
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {
    detail::StateLock lock(state_->mutex);
    ++state_->receivers;
    position_ = state_->next;
  }
  // The copy goes on from the same place.
  BroadcastReceiver(const BroadcastReceiver& other) : state_(other.state_), position_(other.position_) {
    detail::StateLock lock(state_->mutex);
    ++state_->receivers;
    state_->join_takers_locked(position_);
  }
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_(std::move(other.state_)), position_(other.position_), bell_(std::exchange(other.bell_, 0)) {}
  BroadcastReceiver& operator=(BroadcastReceiver other) noexcept {
    std::swap(state_, other.state_);
    std::swap(position_, other.position_);
    std::swap(bell_, other.bell_);
    return *this;
  }
  ~BroadcastReceiver() {
    if (!state_) return;
    std::deque<typename detail::BroadcastState<T>::Slot> dropped;
    detail::StateLock lock(state_->mutex);
    --state_->receivers;
    if (bell_ != 0) state_->bells.erase(bell_);
    state_->leave_takers_locked(position_, dropped);
  }

  // For a receiver that polls with `try_recv` among other sources: `bell` is
  // called after every send and when the channel closes, under the channel's
  // lock, so it must only queue a wake-up (send on a channel) and never
  // touch this channel. Replaces an earlier bell; a copy has none.
  void set_bell(std::function<void()> bell) {
    detail::StateLock lock(state_->mutex);
    if (bell_ == 0) bell_ = state_->next_bell++;
    state_->bells[bell_] = std::move(bell);
  }

  // The next value, or that this receiver lagged (it then goes on from the
  // oldest value kept), or that the channel closed.
  Async<BroadcastRecv<T>> recv() {
    auto state = state_;
    co_return co_await detail::wait_until(state->mutex, state->waiters,
                                          [this, &state] { return state->take_locked(position_); });
  }

  // None when nothing is waiting for this receiver now.
  std::optional<BroadcastRecv<T>> try_recv() {
    detail::StateLock lock(state_->mutex);
    return state_->take_locked(position_);
  }

 private:
  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t position_ = 0;
  std::uint64_t bell_ = 0;
};

// `capacity` 0 is taken as 1.
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::BroadcastState<T>>(capacity == 0 ? 1 : capacity);
  BroadcastReceiver<T> receiver(state);
  return {BroadcastSender<T>(std::move(state)), std::move(receiver)};
}

}  // namespace vesk::base
