#pragma once
// A database core for engine tests: it serves the request channel a real
// core would, records every request (the `Cancel` and `CloseConnection`
// requests among them), and answers from a script. Requests without a
// scripted answer get `Done` when their kind answers nothing (cancel and
// close kinds) and an error naming the kind otherwise.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/async/mpsc_channel.h"
#include "base/async/task.h"
#include "base/async/watch.h"
#include "core/bridge/core_client.h"
#include "core/bridge/core_request.h"

namespace vesk::test {

class FakeCore {
 public:
  using Reply = core::Result<core::CoreReply>;
  // Computes the answer from the request itself.
  using Responder = std::function<Reply(const core::CoreRequest&)>;
  // Keep the reply slot unanswered until `answer_held`.
  struct Hold {};
  // Drop the reply slot unanswered, as a core that ends mid-request does.
  struct Drop {};
  using Step = std::variant<Reply, Responder, Hold, Drop>;

  explicit FakeCore(boost::asio::any_io_executor executor) : state_(std::make_shared<State>()) {
    auto [sender, receiver] = base::unbounded_channel<core::CoreMessage>();
    client_.requests = std::move(sender);
    serving_ = base::AbortOnDrop<void>(base::spawn(executor, serve(state_, std::move(receiver))));
  }

  // A client on this core; every copy feeds the same channel.
  const core::CoreClient& client() const { return client_; }

  // Answers the next request of `kind` (steps of one kind are used in order).
  void script(core::CoreRequestKind kind, Step step) {
    std::lock_guard guard(state_->mutex);
    state_->steps[kind].push_back(std::move(step));
  }
  // Answers every request of `kind` that has no scripted step left.
  void respond(core::CoreRequestKind kind, Responder responder) {
    std::lock_guard guard(state_->mutex);
    state_->responders[kind] = std::move(responder);
  }

  // Fills the oldest held slot; false when none is held.
  bool answer_held(Reply reply) {
    core::CoreReplySlot slot;
    {
      std::lock_guard guard(state_->mutex);
      if (state_->held.empty()) return false;
      slot = std::move(state_->held.front());
      state_->held.pop_front();
    }
    slot.send(std::move(reply));
    return true;
  }

  // Completes once `count` requests have arrived in all.
  base::Async<void> wait_for_requests(std::size_t count) {
    auto receiver = state_->received.subscribe();
    co_await receiver.wait_for([count](const std::size_t& n) { return n >= count; });
  }

  std::vector<core::CoreRequestKind> kinds() const {
    std::lock_guard guard(state_->mutex);
    return state_->kinds;
  }
  // The run ids of the `Cancel` requests, in arrival order.
  std::vector<std::uint64_t> cancelled() const {
    std::lock_guard guard(state_->mutex);
    return state_->cancelled;
  }
  // (run id, wrapped kind) of the `Cancellable` requests, in arrival order.
  std::vector<std::pair<std::uint64_t, core::CoreRequestKind>> tracked() const {
    std::lock_guard guard(state_->mutex);
    return state_->tracked;
  }
  // The handles of the `CloseConnection` requests, in arrival order.
  std::vector<std::uint64_t> closed() const {
    std::lock_guard guard(state_->mutex);
    return state_->closed;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::map<core::CoreRequestKind, std::deque<Step>> steps;
    std::map<core::CoreRequestKind, Responder> responders;
    std::deque<core::CoreReplySlot> held;
    std::vector<core::CoreRequestKind> kinds;
    std::vector<std::uint64_t> cancelled;
    std::vector<std::uint64_t> closed;
    std::vector<std::pair<std::uint64_t, core::CoreRequestKind>> tracked;
    base::WatchSender<std::size_t> received = base::watch_channel<std::size_t>(0).first;
  };

  static bool answers_nothing(core::CoreRequestKind kind) {
    using K = core::CoreRequestKind;
    return kind == K::Cancel || kind == K::CloseConnection || kind == K::CloseSqlSession ||
           kind == K::SetPageRequests || kind == K::ForgetPageKey;
  }

  static base::Async<void> serve(std::shared_ptr<State> state, base::UnboundedReceiver<core::CoreMessage> receiver) {
    for (;;) {
      std::optional<core::CoreMessage> message = co_await receiver.recv();
      if (!message) co_return;
      const core::CoreRequestKind kind = core::request_kind(message->request);
      std::optional<Step> step;
      {
        std::lock_guard guard(state->mutex);
        state->kinds.push_back(kind);
        if (const auto* cancel = std::get_if<core::requests::Cancel>(&message->request.value)) {
          state->cancelled.push_back(cancel->run_id);
        }
        if (const auto* tracked = std::get_if<core::requests::Cancellable>(&message->request.value)) {
          state->tracked.emplace_back(tracked->run_id, core::request_kind(*tracked->wrapped));
        }
        if (const auto* close = std::get_if<core::requests::CloseConnection>(&message->request.value)) {
          state->closed.push_back(close->connection);
        }
        auto take_step = [&](core::CoreRequestKind of) {
          if (auto it = state->steps.find(of); it != state->steps.end() && !it->second.empty()) {
            step = std::move(it->second.front());
            it->second.pop_front();
          } else if (auto r = state->responders.find(of); r != state->responders.end()) {
            step = Step(r->second);
          }
        };
        take_step(kind);
        // A request sent as a cancellable run is answered by the script of
        // the request it wraps when none is given for the wrapper.
        if (const auto* tracked = std::get_if<core::requests::Cancellable>(&message->request.value);
            !step && tracked && tracked->wrapped) {
          take_step(core::request_kind(*tracked->wrapped));
        }
      }
      if (!step) {
        if (answers_nothing(kind)) {
          step = Step(Reply(core::CoreReply(core::Done{})));
        } else {
          step = Step(Reply(std::unexpected(core::VeskError::other(
              "The fake core has no answer for request kind " + std::to_string(static_cast<int>(kind))))));
        }
      }
      if (auto* reply = std::get_if<Reply>(&*step)) {
        message->reply.send(std::move(*reply));
      } else if (auto* responder = std::get_if<Responder>(&*step)) {
        message->reply.send((*responder)(message->request));
      } else if (std::holds_alternative<Hold>(*step)) {
        std::lock_guard guard(state->mutex);
        state->held.push_back(std::move(message->reply));
      }
      // Drop: the slot goes with the message.
      state->received.send_if_modified([](std::size_t& n) {
        ++n;
        return true;
      });
    }
  }

  std::shared_ptr<State> state_;
  core::CoreClient client_;
  base::AbortOnDrop<void> serving_;
};

}  // namespace vesk::test
