#pragma once
// One-shot channel: one value, sent at most once, from one sender to one
// receiver. A receiver whose sender is dropped without sending learns it (a
// reply slot dropped unanswered); a sender whose receiver is gone learns it
// too (nobody waits for the reply any more).

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/async/async.h"
#include "base/async/channel_errors.h"
#include "base/async/detail/waiter.h"

namespace vesk::base {

namespace detail {

template <class T>
struct OneshotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  WaitList waiters;
};

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { release(); }

  explicit operator bool() const { return state_ != nullptr; }

  // Sends `value` and gives up the sender. False (and the value dropped)
  // when the receiver is gone or the sender was already used.
  bool send(T value) {
    auto state = std::move(state_);
    if (!state) return false;
    detail::StateLock lock(state->mutex);
    state->sender_alive = false;
    state->waiters.notify_all();
    if (!state->receiver_alive) return false;
    state->value.emplace(std::move(value));
    return true;
  }

  // True once the receiver is gone.
  bool is_closed() const {
    if (!state_) return true;
    detail::StateLock lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  void release() {
    if (!state_) return;
    detail::StateLock lock(state_->mutex);
    state_->sender_alive = false;
    state_->waiters.notify_all();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { release(); }

  explicit operator bool() const { return state_ != nullptr; }

  // The value; none when the sender was dropped without sending (or the
  // value was already taken).
  Async<std::optional<T>> recv() {
    auto state = state_;
    if (!state) co_return std::nullopt;
    co_return co_await detail::wait_until(state->mutex, state->waiters, [&state]() -> std::optional<std::optional<T>> {
      if (state->value) {
        std::optional<T> value = std::move(state->value);
        state->value.reset();
        return value;
      }
      if (!state->sender_alive) return std::optional<T>();
      return std::nullopt;
    });
  }

  std::expected<T, TryRecvError> try_recv() {
    if (!state_) return std::unexpected(TryRecvError::Disconnected);
    detail::StateLock lock(state_->mutex);
    if (state_->value) {
      T value = std::move(*state_->value);
      state_->value.reset();
      return value;
    }
    return std::unexpected(state_->sender_alive ? TryRecvError::Empty : TryRecvError::Disconnected);
  }

 private:
  void release() {
    if (!state_) return;
    std::optional<T> dropped;
    detail::StateLock lock(state_->mutex);
    state_->receiver_alive = false;
    std::swap(dropped, state_->value);
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot_channel() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace vesk::base
