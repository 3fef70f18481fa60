#pragma once
// Watch channel: one sender publishes the latest value; receivers read it and
// wait for it to change. A value sent is kept whether or not anybody is
// subscribed, so a receiver made later still sees it. Receivers only learn
// that the value changed, not every value it went through.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/async/async.h"
#include "base/async/detail/waiter.h"

namespace vesk::base {

namespace detail {

template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}

  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  std::size_t receivers = 0;
  WaitList waiters;
};

}  // namespace detail

template <class T>
class WatchReceiver;

template <class T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  // Receivers see the channel closed once the sender is gone.
  ~WatchSender() { close(); }

  // Stores `value` and wakes every waiting receiver.
  void send(T value) const {
    send_if_modified([&value](T& current) {
      std::swap(current, value);
      return true;
    });
  }

  // Calls `modify` on the stored value; when it returns true the value counts
  // as changed and waiting receivers wake.
  template <class Modify>
  bool send_if_modified(Modify modify) const {
    detail::StateLock lock(state_->mutex);
    if (!modify(state_->value)) return false;
    ++state_->version;
    state_->waiters.notify_all();
    return true;
  }

  T borrow() const {
    detail::StateLock lock(state_->mutex);
    return state_->value;
  }

  // A new receiver that has seen the current value.
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_); }

  std::size_t receiver_count() const {
    detail::StateLock lock(state_->mutex);
    return state_->receivers;
  }

 private:
  void close() {
    if (!state_) return;
    detail::StateLock lock(state_->mutex);
    state_->sender_alive = false;
    state_->waiters.notify_all();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
class WatchReceiver {
 public:
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {
    detail::StateLock lock(state_->mutex);
    ++state_->receivers;
    seen_ = state_->version;
  }
  WatchReceiver(const WatchReceiver& other) : state_(other.state_), seen_(other.seen_) { attach(); }
  WatchReceiver(WatchReceiver&& other) noexcept : state_(std::move(other.state_)), seen_(other.seen_) {}
  WatchReceiver& operator=(WatchReceiver other) noexcept {
    std::swap(state_, other.state_);
    std::swap(seen_, other.seen_);
    return *this;
  }
  ~WatchReceiver() {
    if (!state_) return;
    detail::StateLock lock(state_->mutex);
    --state_->receivers;
  }

  // The current value; does not mark it seen.
  T borrow() const {
    detail::StateLock lock(state_->mutex);
    return state_->value;
  }

  // The current value, marked seen.
  T borrow_and_update() {
    detail::StateLock lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }

  bool has_changed() const {
    detail::StateLock lock(state_->mutex);
    return state_->version != seen_;
  }

  // Waits until a value newer than the last one seen is stored and marks it
  // seen. False when the sender is gone and nothing new was stored.
  Async<bool> changed() {
    auto state = state_;
    co_return co_await detail::wait_until(state->mutex, state->waiters, [this, &state]() -> std::optional<bool> {
      if (state->version != seen_) {
        seen_ = state->version;
        return true;
      }
      if (!state->sender_alive) return false;
      return std::nullopt;
    });
  }

  // Waits until the value satisfies `predicate` and gives that value (marked
  // seen); the value present now counts too. None when the sender is gone
  // and the value never satisfied it.
  template <class Predicate>
  Async<std::optional<T>> wait_for(Predicate predicate) {
    auto state = state_;
    co_return co_await detail::wait_until(
        state->mutex, state->waiters, [this, &state, &predicate]() -> std::optional<std::optional<T>> {
          seen_ = state->version;
          if (predicate(static_cast<const T&>(state->value))) return std::optional<T>(state->value);
          if (!state->sender_alive) return std::optional<T>();
          return std::nullopt;
        });
  }

 private:
  void attach() {
    if (!state_) return;
    detail::StateLock lock(state_->mutex);
    ++state_->receivers;
  }

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_ = 0;
};

// A watch channel holding `initial`.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch_channel(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  WatchReceiver<T> receiver(state);
  return {WatchSender<T>(std::move(state)), std::move(receiver)};
}

}  // namespace vesk::base
