#include "server/session/ui_session.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/async/mpsc_channel.h"
#include "base/async/task.h"
#include "server/session/run_push.h"
#include "server/session/session_bell.h"
#include "server/session/socket_frames.h"
#include "server/session/ui_event_fan_out.h"
#include "server/session/ui_request.h"
#include "server/session/ui_session_ticker.h"
#include "server/wire/request_envelope.h"

namespace vesk::server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

// Replies and push items waiting for the socket; past this, their senders wait.
constexpr std::size_t queue_capacity = 64;

// The socket's reads, one message at a time. A WebSocket read cannot be
// given up halfway without breaking the stream, so each read stays in
// flight across the session's passes and its end arrives on a channel.
class SocketReader {
 public:
  SocketReader(WebSocket& socket, asio::any_io_executor executor, SessionBell bell)
      : socket_(socket), executor_(std::move(executor)), bell_(std::move(bell)) {
    auto [done_tx, done_rx] = base::unbounded_channel<error_code>();
    done_tx_ = std::move(done_tx);
    done_rx_ = std::move(done_rx);
  }

  // The completion runs on the session's executor, like the writes, so the
  // stream is only ever touched from one strand.
  void start() {
    pending_ = true;
    auto on_read = [buffer = buffer_, done = done_tx_, bell = bell_](error_code error, std::size_t) {
      done.send(error);
      bell.send({});
    };
    socket_.async_read(*buffer_, asio::bind_executor(executor_, std::move(on_read)));
  }

  bool pending() const { return pending_; }
  base::UnboundedReceiver<error_code>& done() { return done_rx_; }
  void ended() { pending_ = false; }

  std::string take_message() {
    std::string text = beast::buffers_to_string(buffer_->data());
    buffer_->consume(buffer_->size());
    return text;
  }

 private:
  WebSocket& socket_;
  asio::any_io_executor executor_;
  SessionBell bell_;
  // Shared with the read in flight, which may outlive the session's frame.
  std::shared_ptr<beast::flat_buffer> buffer_ = std::make_shared<beast::flat_buffer>();
  base::UnboundedSender<error_code> done_tx_;
  base::UnboundedReceiver<error_code> done_rx_;
  bool pending_ = false;
};

// Tells the session that a request task ended, however it ended: normally,
// by an exception, or unwound by an abort. A task ends right after queueing
// its reply, so this ring also serves the reply channel.
struct EndNotice {
  base::UnboundedSender<std::uint64_t> finished;
  SessionBell bell;
  std::uint64_t task_id;
  ~EndNotice() {
    finished.send(task_id);
    bell.send({});
  }
};

base::Async<void> notify_end(base::Async<void> work, base::UnboundedSender<std::uint64_t> finished, SessionBell bell,
                             std::uint64_t task_id) {
  EndNotice notice{std::move(finished), std::move(bell), task_id};
  co_await std::move(work);
}

// The running request tasks by task id, each with the request id read from
// its frame. Dropping the set aborts them all.
class RequestTasks {
 public:
  RequestTasks(asio::any_io_executor executor, SessionBell bell)
      : executor_(std::move(executor)), bell_(std::move(bell)) {
    auto [finished_tx, finished_rx] = base::unbounded_channel<std::uint64_t>();
    finished_tx_ = std::move(finished_tx);
    finished_rx_ = std::move(finished_rx);
  }

  void start(std::uint64_t request_id, base::Async<void> work) {
    const std::uint64_t task_id = next_task_id_++;
    auto tracked = notify_end(std::move(work), finished_tx_, bell_, task_id);
    running_.emplace(task_id,
                     Running{request_id, base::AbortOnDrop<void>(base::spawn(executor_, std::move(tracked)))});
  }

  base::UnboundedReceiver<std::uint64_t>& finished() { return finished_rx_; }

  // Forgets an ended task; gives its request id when the task failed, none
  // when it completed.
  base::Async<std::optional<std::uint64_t>> settle(std::uint64_t task_id) {
    auto found = running_.find(task_id);
    if (found == running_.end()) co_return std::nullopt;
    Running entry = std::move(found->second);
    running_.erase(found);
    auto outcome = co_await std::move(entry.task).join();
    if (outcome) co_return std::nullopt;
    co_return entry.request_id;
  }

  // Cancels every task and waits until all have ended; their outcomes go
  // unread.
  base::Async<void> stop() {
    for (auto& [task_id, entry] : running_) entry.task.abort();
    for (auto& [task_id, entry] : running_) co_await std::move(entry.task).join();
    running_.clear();
  }

 private:
  struct Running {
    std::uint64_t request_id;
    base::AbortOnDrop<void> task;
  };

  asio::any_io_executor executor_;
  SessionBell bell_;
  std::uint64_t next_task_id_ = 1;
  std::unordered_map<std::uint64_t, Running> running_;
  base::UnboundedSender<std::uint64_t> finished_tx_;
  base::UnboundedReceiver<std::uint64_t> finished_rx_;
};

// What one pass of the session handles; the index is the source, all the
// engine's receivers sharing the last.
using Ready = std::variant<error_code, ReplyRecord, PushFrame, std::uint64_t, UiSourceEvent>;
enum Source : std::size_t { socket_source, reply_source, push_source, finished_source, first_event_source };

class UiSession {
 public:
  UiSession(WebSocket& socket, ServerState state, std::shared_ptr<const UiDispatcher> dispatcher,
            asio::any_io_executor executor, std::pair<SessionBell, base::UnboundedReceiver<std::monostate>> bell,
            std::optional<UiEventSources> sources)
      : socket_(socket),
        state_(std::move(state)),
        dispatcher_(std::move(dispatcher)),
        bell_(std::move(bell.first)),
        bell_rx_(std::move(bell.second)),
        reader_(socket, executor, bell_),
        requests_(executor, bell_),
        rng_(std::random_device{}()),
        executor_(executor) {
    auto [push_tx, push_rx] = base::bounded_channel<PushFrame>(queue_capacity);
    push_tx_.emplace(std::move(push_tx), bell_);
    push_rx_ = std::move(push_rx);
    // A session without an engine (tests of the transport) follows no events.
    if (state_.engine) {
      if (!sources) sources = subscribe_ui_events(*state_.engine);
      events_.emplace(state_.engine, std::move(*sources), bell_);
      source_count_ += UiEventFanOut::source_count;
      ticker_ = base::AbortOnDrop<void>(base::spawn(executor, ui_session_ticker(state_.engine, *push_tx_)));
    }
    shared_ = std::make_shared<UiSessionShared>();
    shared_->engine = state_.engine;
    shared_->server_map = state_.shared_map;
    shared_->session_time = state_.session_time;
    auto [reply_tx, reply_rx] = base::bounded_channel<ReplyRecord>(queue_capacity);
    reply_tx_ = std::move(reply_tx);
    reply_rx_ = std::move(reply_rx);
  }

  base::Async<void> run() {
    reader_.start();
    for (;;) {
      std::optional<Ready> ready = poll_ready();
      if (!ready) {
        // Rings of items already taken only cost one more look.
        co_await bell_rx_.recv();
        continue;
      }
      // Named first: g++ 12 mishandles temporaries inside a co_await expression.
      auto handling = handle(std::move(*ready));
      const bool go_on = co_await std::move(handling);
      if (!go_on) break;
    }
    co_await stop();
  }

 private:
  // The first source with something waiting, looked at from a random
  // source each pass so that a busy one cannot starve the others.
  std::optional<Ready> poll_ready() {
    const std::size_t first = std::uniform_int_distribution<std::size_t>(0, source_count_ - 1)(rng_);
    for (std::size_t k = 0; k < source_count_; ++k) {
      if (auto ready = try_source((first + k) % source_count_)) return ready;
    }
    return std::nullopt;
  }

  std::optional<Ready> try_source(std::size_t source) {
    switch (source) {
      case socket_source:
        if (auto error = reader_.done().try_recv()) return Ready(std::in_place_index<socket_source>, *error);
        return std::nullopt;
      case reply_source:
        if (auto reply = reply_rx_.try_recv()) return Ready(std::in_place_index<reply_source>, std::move(*reply));
        return std::nullopt;
      case push_source:
        if (auto item = push_rx_.try_recv()) return Ready(std::in_place_index<push_source>, std::move(*item));
        return std::nullopt;
      case finished_source:
        if (auto task = requests_.finished().try_recv()) return Ready(std::in_place_index<finished_source>, *task);
        return std::nullopt;
      default:
        if (auto event = events_->try_source(source - first_event_source)) {
          return Ready(std::in_place_index<first_event_source>, std::move(*event));
        }
        return std::nullopt;
    }
  }

  // False when the session must end.
  base::Async<bool> handle(Ready ready) {
    switch (ready.index()) {
      case socket_source:
        co_return co_await on_message(std::get<socket_source>(ready));
      case reply_source: {
        const error_code error = co_await encode_reply(socket_, std::get<reply_source>(ready));
        co_return !error;
      }
      case push_source: {
        const error_code error = co_await encode_push_event(socket_, std::get<push_source>(ready));
        co_return !error;
      }
      case first_event_source: {
        auto handling = on_event(std::move(std::get<first_event_source>(ready)));
        co_return co_await std::move(handling);
      }
      default: {
        const std::optional<std::uint64_t> failed = co_await requests_.settle(std::get<finished_source>(ready));
        if (!failed) co_return true;
        const ReplyRecord reply = ReplyRecord::failure(*failed, ErrorDto::bad_request("The request failed unexpectedly"));
        const error_code error = co_await encode_reply(socket_, reply);
        co_return !error;
      }
    }
  }

  // Writes the event's items in order, each awaited; then starts the run
  // push task, whose handle is not kept (it ends by itself once its last
  // send is done or the session is gone).
  base::Async<bool> on_event(UiSourceEvent event) {
    auto handling = events_->handle(std::move(event));
    FanOutItems out = co_await std::move(handling);
    if (out.closed) co_return false;
    for (const PushFrame& item : out.items) {
      const error_code error = co_await encode_push_event(socket_, item);
      if (error) co_return false;
    }
    if (out.task) {
      RunPushStart& t = *out.task;
      base::spawn(executor_, run_push_task(state_.engine, *push_tx_, t.job_id, t.seq, std::move(t.outcome), t.conn,
                                           t.tab, std::move(t.pushed)));
    }
    co_return true;
  }

  base::Async<bool> on_message(error_code read_error) {
    reader_.ended();
    // A Close, the end of the stream and a read error (a message over the
    // route's limit included) all end the session.
    if (read_error) co_return false;
    const bool text = socket_.got_text();
    std::string message = reader_.take_message();
    reader_.start();
    if (!text) {
      const ReplyRecord reply =
          ReplyRecord::failure(0, ErrorDto::bad_request("Binary frames are not supported; send JSON text"));
      const error_code error = co_await encode_reply(socket_, reply);
      co_return !error;
    }
    const std::uint64_t request_id = read_request_id(message);
    requests_.start(request_id, run_ui_request(state_, shared_, reply_tx_, std::move(message), dispatcher_));
    co_return true;
  }

  base::Async<void> stop() {
    ticker_.abort();
    co_await requests_.stop();
    if (reader_.pending()) {
      // The read still in flight ends once its socket is closed.
      error_code ignored;
      beast::get_lowest_layer(socket_).close(ignored);
      co_await reader_.done().recv();
      reader_.ended();
    }
  }

  WebSocket& socket_;
  ServerState state_;
  std::shared_ptr<const UiDispatcher> dispatcher_;
  SessionBell bell_;
  base::UnboundedReceiver<std::monostate> bell_rx_;
  SocketReader reader_;
  RequestTasks requests_;
  std::minstd_rand rng_;
  std::optional<PushSender> push_tx_;
  base::BoundedReceiver<PushFrame> push_rx_;
  std::shared_ptr<UiSessionShared> shared_;
  base::BoundedSender<ReplyRecord> reply_tx_;
  base::BoundedReceiver<ReplyRecord> reply_rx_;
  asio::any_io_executor executor_;
  std::size_t source_count_ = first_event_source;
  std::optional<UiEventFanOut> events_;
  base::AbortOnDrop<void> ticker_;
};

}  // namespace

base::Async<void> run_ui_session(WebSocket socket, ServerState state) {
  // Named first: g++ 12 mishandles temporaries inside a co_await expression.
  auto session = run_ui_session(std::move(socket), std::move(state), ui_dispatcher());
  co_await std::move(session);
}

base::Async<void> run_ui_session(WebSocket socket, ServerState state, std::shared_ptr<const UiDispatcher> dispatcher) {
  auto session = run_ui_session(std::move(socket), std::move(state), std::move(dispatcher), std::nullopt);
  co_await std::move(session);
}

base::Async<void> run_ui_session(WebSocket socket, ServerState state, std::shared_ptr<const UiDispatcher> dispatcher,
                                 std::optional<UiEventSources> sources) {
  auto executor = co_await asio::this_coro::executor;
  UiSession session(socket, std::move(state), std::move(dispatcher), executor,
                    base::unbounded_channel<std::monostate>(), std::move(sources));
  co_await session.run();
}

}  // namespace vesk::server
