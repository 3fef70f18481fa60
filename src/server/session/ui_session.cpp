#include "server/session/ui_session.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>
#include <functional>

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/async/mpsc_channel.h"
#include "base/async/strand_task.h"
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

// Requests a session serves at once. Each holds its reply until the reply
// is queued, and a reply may carry a whole staged-changes record, so past
// this the session reads no further message until one of them ends: the
// client's sends then wait in TCP, and nothing is refused that would have
// been answered.
constexpr std::size_t max_requests_in_flight = 64;

// The read buffer a session keeps between messages; a larger one, grown by
// one large message, is given back.
constexpr std::size_t kept_read_capacity = 64 * 1024;

// The handler of a write a runner starts on the strand's own turn. A write
// that completes at once is queued for this thread, run once the turn ends,
// rather than handed to another one: waking a second thread for a handler
// that only marks the socket free costs more than the handler, and its turn
// on the strand would wait for this one anyway.
template <class Function>
struct StrandContinuation {
  using executor_type = asio::any_io_executor;
  executor_type strand;
  Function function;

  executor_type get_executor() const noexcept { return strand; }
  void operator()(error_code error, std::size_t written) { function(error, written); }
  friend bool asio_handler_is_continuation(StrandContinuation*) { return true; }
};

// What a UI session shares with its socket read and its request runners,
// all on the session's strand. They hold it by a shared pointer: a read or
// an aborted runner may end after the session's frame is gone, and then
// finds the hub stopped.
//
// Requests are served by runners: tasks on the session's strand that serve
// one request after another. The read hands each message to an idle runner,
// which goes on at once within the read's completion, or starts a new
// runner when every runner waits on a request of its own. A request whose
// handler does not wait is thus answered before the next read is looked at,
// with no task started and no hand-off to another thread. A runner starts
// its reply's write itself when no other frame is being written and no
// reply waits ahead of it; otherwise the reply queues for the session,
// which writes the queued replies, the pushes and the events one frame at a
// time. With `max_requests_in_flight` requests being served the read is not
// started again until a runner goes idle or a task ends.
class SessionHub : public std::enable_shared_from_this<SessionHub> {
 public:
  SessionHub(WebSocket& socket, asio::any_io_executor strand, SessionBell bell,
             std::shared_ptr<const ServerState> state, std::shared_ptr<UiSessionShared> shared,
             std::shared_ptr<const UiDispatcher> dispatcher, base::BoundedSender<ReplyRecord> replies,
             base::UnboundedSender<error_code> read_end)
      : socket_(&socket),
        strand_(std::move(strand)),
        bell_(std::move(bell)),
        state_(std::move(state)),
        shared_(std::move(shared)),
        dispatcher_(std::move(dispatcher)),
        replies_(std::move(replies)),
        read_end_(std::move(read_end)) {}

  // A WebSocket read cannot be given up halfway without breaking the
  // stream, so a read stays in flight until the socket closes; its end, when
  // it ends the session, arrives on the read-end channel.
  void start_read() {
    read_pending_ = true;
    auto on_read = [self = shared_from_this()](error_code error, std::size_t) { self->on_read(error); };
    socket_->async_read(buffer_, asio::bind_executor(strand_, std::move(on_read)));
  }
  bool read_pending() const { return read_pending_; }

  // Whether the session or a runner is writing a frame now.
  bool writing() const { return writing_; }
  void set_writing(bool writing) { writing_ = writing; }
  // The session waits for the socket: runners queue their replies, and the
  // one writing rings once it is done.
  void set_session_waits(bool waits) { session_waits_ = waits; }
  // A runner's write failed: the session ends.
  bool write_failed() const { return write_failed_; }
  // The session took a queued reply.
  void reply_taken() { --queued_replies_; }

  // Ends every runner and waits until all have ended.
  base::Async<void> stop_tasks() {
    stopping_ = true;
    // Idle runners end at once; the others are aborted.
    std::vector<Resume> idle = std::move(idle_);
    idle_.clear();
    for (Resume& resume : idle) std::move(resume)(std::nullopt);
    for (auto& [task_id, task] : running_) task.abort();
    while (!running_.empty()) {
      auto node = running_.extract(running_.begin());
      auto joining = std::move(node.mapped()).join();
      co_await std::move(joining);
    }
  }

  void close_socket() {
    error_code ignored;
    beast::get_lowest_layer(*socket_).close(ignored);
  }

  // The session's frame is going: nothing may touch it any more. The tasks
  // still running are aborted.
  void detach() {
    stopping_ = true;
    socket_ = nullptr;
    // Runners never resumed are dropped with their frames.
    std::vector<Resume> idle = std::move(idle_);
    idle_.clear();
    auto running = std::move(running_);
    running_.clear();
  }

 private:
  // Serves messages until the session stops: the first it is started with,
  // then each one the read hands it while it waits idle.
  static base::Async<void> runner(std::shared_ptr<SessionHub> hub, std::uint64_t task_id, std::string first) {
    std::optional<std::string> text(std::move(first));
    while (text && !hub->stopping_) {
      {
        std::optional<ReplyRecord> reply;
        try {
          auto answering = answer_ui_request(*hub->state_, hub->shared_, *text, *hub->dispatcher_);
          reply.emplace(co_await std::move(answering));
        } catch (...) {
          // An abort unwinds through here too; a stopping session wants no reply.
          if (hub->stopping_) throw;
          reply.emplace(
              ReplyRecord::failure(read_request_id(*text), ErrorDto::bad_request("The request failed unexpectedly")));
        }
        if (!hub->write_now(*reply)) {
          // Taken first: the queued reply moves on to the session. Its
          // work runs now, while the runner still holds its client's turn.
          const std::shared_ptr<AfterReply> after = reply->outcome ? reply->outcome->after_reply() : nullptr;
          auto queueing = hub->queue_reply(std::move(*reply));
          co_await std::move(queueing);
          if (after) after->run();
        }
      }
      // A request and its reply can each be megabytes (a workspace of large
      // query tabs); neither stays in the runner while it waits idle.
      text.reset();
      if (hub->stopping_) break;
      auto waiting = hub->next_message();
      text = co_await std::move(waiting);
    }
    hub->forget(task_id);
  }

  // A runner's wait for its next message: its resumption is kept, and the
  // read calls it with the message, so the runner goes on at once on the
  // read's own turn of the strand. None: the session stops.
  struct Park {
    SessionHub* hub;
    template <class Handler>
    void operator()(Handler&& handler) const {
      hub->idle_.emplace_back(std::forward<Handler>(handler));
      hub->resume_read();
    }
  };

  base::Async<std::optional<std::string>> next_message() {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<std::string>)>(Park{this},
                                                                                              asio::use_awaitable);
  }

  static base::Async<void> reply_task(std::shared_ptr<SessionHub> hub, std::uint64_t task_id, ReplyRecord reply) {
    if (!hub->write_now(reply)) {
      auto queueing = hub->queue_reply(std::move(reply));
      co_await std::move(queueing);
    }
    hub->forget(task_id);
  }

  void on_read(error_code error) {
    read_pending_ = false;
    run_after_written();
    // A Close, the end of the stream and a read error (a message over the
    // route's limit included) all end the session; a stopping session waits
    // for its read to end.
    if (error || stopping_) {
      read_end_.send(error ? error : asio::error::operation_aborted);
      bell_.send({});
      return;
    }
    const bool text = socket_->got_text();
    std::string message = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    // The buffer grows to the largest message read; one of megabytes is not
    // kept for the small ones that follow.
    if (buffer_.capacity() > kept_read_capacity) buffer_.shrink_to_fit();
    const std::uint64_t task_id = next_task_id_++;
    if (!text) {
      const ReplyRecord reply =
          ReplyRecord::failure(0, ErrorDto::bad_request("Binary frames are not supported; send JSON text"));
      start_task(task_id, reply_task(shared_from_this(), task_id, reply));
    } else if (!idle_.empty()) {
      Resume resume = std::move(idle_.back());
      idle_.pop_back();
      std::move(resume)(std::move(message));
    } else {
      start_task(task_id, runner(shared_from_this(), task_id, std::move(message)));
    }
    // Only now: a reply that could go out at once is already on its way.
    if (stopping_) return;
    if (requests_in_flight() < max_requests_in_flight) {
      start_read();
    } else {
      read_held_ = true;
    }
  }

  // Runners serving a request, and tasks with a reply of their own.
  std::size_t requests_in_flight() const { return running_.size() - idle_.size(); }

  // A request ended: a read held back at the bound starts again.
  void resume_read() {
    if (!read_held_ || stopping_ || requests_in_flight() >= max_requests_in_flight) return;
    read_held_ = false;
    start_read();
  }

  // The task may run to its end before the spawn returns, so its entry is
  // there first and the handle is kept only if the task is still listed.
  void start_task(std::uint64_t task_id, base::Async<void> work) {
    running_.emplace(task_id, base::AbortOnDrop<void>());
    base::JoinHandle<void> task = base::spawn_on_strand(strand_, std::move(work));
    auto found = running_.find(task_id);
    if (found != running_.end()) found->second = base::AbortOnDrop<void>(std::move(task));
  }

  // A task that has delivered its reply leaves the list; it is ending, so
  // its handle is let go rather than aborted.
  void forget(std::uint64_t task_id) {
    auto found = running_.find(task_id);
    if (found == running_.end()) return;
    base::JoinHandle<void> ending = std::move(found->second).release();
    running_.erase(found);
    resume_read();
  }

  // Starts the reply's write when no frame is being written and no reply
  // waits ahead of it; true also when the session is stopping (the reply
  // has nowhere to go). The caller does not wait for the write: the write's
  // end frees the socket.
  bool write_now(const ReplyRecord& reply) {
    if (stopping_) return true;
    if (writing_ || session_waits_ || queued_replies_ != 0) return false;
    writing_ = true;
    // Run once the whole frame has gone to the socket, since work on the
    // strand before that would hold up the frame's later parts; or, should
    // the client's next message come first, before that message is read.
    after_written_ = reply.outcome ? reply.outcome->after_reply() : nullptr;
    out_frame_ = reply_frame(reply);
    socket_->text(true);
    auto on_written = [self = shared_from_this()](error_code error, std::size_t) { self->write_ended(error); };
    socket_->async_write(out_frame_.buffers(),
                         StrandContinuation<decltype(on_written)>{strand_, std::move(on_written)});
    return true;
  }

  void write_ended(error_code error) {
    writing_ = false;
    // The frame is out: its text is not kept until the next reply.
    out_frame_ = ReplyFrame();
    if (error) write_failed_ = true;
    if (error || session_waits_) bell_.send({});
    run_after_written();
  }

  void run_after_written() {
    if (const std::shared_ptr<AfterReply> after = std::exchange(after_written_, nullptr)) after->run();
  }

  // Queues the reply for the session, waiting while its queue is full.
  base::Async<void> queue_reply(ReplyRecord reply) {
    ++queued_replies_;
    // A closed channel means the session has ended: the reply has nowhere to go.
    const bool queued = co_await replies_.send(std::move(reply));
    if (queued) bell_.send({});
  }

  WebSocket* socket_;
  asio::any_io_executor strand_;
  SessionBell bell_;
  std::shared_ptr<const ServerState> state_;
  std::shared_ptr<UiSessionShared> shared_;
  std::shared_ptr<const UiDispatcher> dispatcher_;
  base::BoundedSender<ReplyRecord> replies_;
  base::UnboundedSender<error_code> read_end_;
  beast::flat_buffer buffer_;
  ReplyFrame out_frame_;  // the reply being written for a runner
  std::shared_ptr<AfterReply> after_written_;  // its work for once it is out
  bool read_pending_ = false;
  bool read_held_ = false;  // no read started: the requests in flight are at the bound
  bool writing_ = false;
  bool session_waits_ = false;
  bool write_failed_ = false;
  bool stopping_ = false;
  std::size_t queued_replies_ = 0;
  std::uint64_t next_task_id_ = 1;
  std::unordered_map<std::uint64_t, base::AbortOnDrop<void>> running_;
  using Resume = std::move_only_function<void(std::optional<std::string>)>;
  std::vector<Resume> idle_;  // runners waiting for a message, the last idle first
};

// What one pass of the session handles; the index is the source, all the
// engine's receivers sharing the last.
using Ready = std::variant<error_code, ReplyRecord, PushFrame, UiSourceEvent>;
enum Source : std::size_t { socket_source, reply_source, push_source, first_event_source };

class UiSession {
 public:
  UiSession(WebSocket& socket, ServerState state, std::shared_ptr<const UiDispatcher> dispatcher,
            asio::any_io_executor executor, std::pair<SessionBell, base::UnboundedReceiver<std::monostate>> bell,
            std::optional<UiEventSources> sources)
      : socket_(socket),
        state_(std::make_shared<const ServerState>(std::move(state))),
        bell_(std::move(bell.first)),
        bell_rx_(std::move(bell.second)),
        rng_(std::random_device{}()),
        executor_(executor) {
    auto [push_tx, push_rx] = base::bounded_channel<PushFrame>(queue_capacity);
    push_tx_.emplace(std::move(push_tx), bell_);
    push_rx_ = std::move(push_rx);
    // A session without an engine (tests of the transport) follows no events.
    if (state_->engine) {
      if (!sources) sources = subscribe_ui_events(*state_->engine);
      events_.emplace(state_->engine, std::move(*sources), bell_);
      source_count_ += UiEventFanOut::source_count;
      ticker_ = base::AbortOnDrop<void>(base::spawn(executor, ui_session_ticker(state_->engine, *push_tx_)));
    }
    auto shared = std::make_shared<UiSessionShared>();
    shared->engine = state_->engine;
    shared->server_map = state_->shared_map;
    shared->session_time = state_->session_time;
    auto [reply_tx, reply_rx] = base::bounded_channel<ReplyRecord>(queue_capacity);
    reply_rx_ = std::move(reply_rx);
    auto [read_end_tx, read_end_rx] = base::unbounded_channel<error_code>();
    read_end_rx_ = std::move(read_end_rx);
    hub_ = std::make_shared<SessionHub>(socket, executor, bell_, state_, std::move(shared), std::move(dispatcher),
                                        std::move(reply_tx), std::move(read_end_tx));
  }
  UiSession(const UiSession&) = delete;
  UiSession& operator=(const UiSession&) = delete;
  ~UiSession() { hub_->detach(); }

  base::Async<void> run() {
    hub_->start_read();
    for (;;) {
      if (hub_->write_failed()) break;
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
        if (auto error = read_end_rx_.try_recv()) return Ready(std::in_place_index<socket_source>, *error);
        return std::nullopt;
      case reply_source:
        if (auto reply = reply_rx_.try_recv()) {
          hub_->reply_taken();
          return Ready(std::in_place_index<reply_source>, std::move(*reply));
        }
        return std::nullopt;
      case push_source:
        if (auto item = push_rx_.try_recv()) return Ready(std::in_place_index<push_source>, std::move(*item));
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
        // The read reports nothing but the end of the session.
        co_return false;
      case reply_source: {
        auto writing = write_reply(std::get<reply_source>(ready));
        co_return co_await std::move(writing);
      }
      case push_source: {
        auto writing = write_push(std::get<push_source>(ready));
        co_return co_await std::move(writing);
      }
      default: {
        auto handling = on_event(std::move(std::get<first_event_source>(ready)));
        co_return co_await std::move(handling);
      }
    }
  }

  // Waits until no task writes its reply, then holds the socket for one
  // frame. False when the session must end.
  base::Async<bool> take_socket() {
    while (hub_->writing()) {
      hub_->set_session_waits(true);
      co_await bell_rx_.recv();
    }
    hub_->set_session_waits(false);
    if (hub_->write_failed()) co_return false;
    hub_->set_writing(true);
    co_return true;
  }

  base::Async<bool> write_reply(const ReplyRecord& reply) {
    auto taking = take_socket();
    if (!co_await std::move(taking)) co_return false;
    const error_code error = co_await encode_reply(socket_, reply);
    hub_->set_writing(false);
    co_return !error;
  }

  base::Async<bool> write_push(const PushFrame& frame) {
    auto taking = take_socket();
    if (!co_await std::move(taking)) co_return false;
    const error_code error = co_await encode_push_event(socket_, frame);
    hub_->set_writing(false);
    co_return !error;
  }

  // Writes the event's items in order, each awaited; then starts the run
  // push task, whose handle is not kept (it ends by itself once its last
  // send is done or the session is gone).
  base::Async<bool> on_event(UiSourceEvent event) {
    auto handling = events_->handle(std::move(event));
    FanOutItems out = co_await std::move(handling);
    if (out.closed) co_return false;
    for (const PushFrame& item : out.items) {
      auto writing = write_push(item);
      if (!co_await std::move(writing)) co_return false;
    }
    if (out.task) {
      RunPushStart& t = *out.task;
      base::spawn(executor_, run_push_task(state_->engine, *push_tx_, t.job_id, t.seq, std::move(t.outcome), t.conn,
                                           t.tab, std::move(t.pushed)));
    }
    co_return true;
  }

  base::Async<void> stop() {
    ticker_.abort();
    co_await hub_->stop_tasks();
    // A reply may still be on its way to a peer that reads nothing.
    if (hub_->writing()) hub_->close_socket();
    while (hub_->writing()) {
      hub_->set_session_waits(true);
      co_await bell_rx_.recv();
    }
    if (hub_->read_pending()) {
      // The read still in flight ends once its socket is closed.
      hub_->close_socket();
      co_await read_end_rx_.recv();
    }
  }

  WebSocket& socket_;
  std::shared_ptr<const ServerState> state_;
  SessionBell bell_;
  base::UnboundedReceiver<std::monostate> bell_rx_;
  std::minstd_rand rng_;
  std::optional<PushSender> push_tx_;
  base::BoundedReceiver<PushFrame> push_rx_;
  base::BoundedReceiver<ReplyRecord> reply_rx_;
  base::UnboundedReceiver<error_code> read_end_rx_;
  asio::any_io_executor executor_;
  std::size_t source_count_ = first_event_source;
  std::optional<UiEventFanOut> events_;
  base::AbortOnDrop<void> ticker_;
  std::shared_ptr<SessionHub> hub_;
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

namespace {

base::Async<void> session_on_strand(WebSocket socket, ServerState state, std::shared_ptr<const UiDispatcher> dispatcher,
                                    std::optional<UiEventSources> sources) {
  auto executor = co_await asio::this_coro::executor;
  UiSession session(socket, std::move(state), std::move(dispatcher), executor,
                    base::unbounded_channel<std::monostate>(), std::move(sources));
  co_await session.run();
}

}  // namespace

base::Async<void> run_ui_session(WebSocket socket, ServerState state, std::shared_ptr<const UiDispatcher> dispatcher,
                                 std::optional<UiEventSources> sources) {
  // A reply or push goes out as one frame in one write. Beast's default cuts
  // every message into 4 KB frames, each its own write and completion: a
  // page of rows took twenty writes, handed from thread to thread.
  socket.auto_fragment(false);
  // The session runs on its socket's own strand, so reads and writes end
  // where the session waits for them, without a hop between strands.
  const asio::any_io_executor strand = socket.get_executor();
  auto body = session_on_strand(std::move(socket), std::move(state), std::move(dispatcher), std::move(sources));
  base::AbortOnDrop<void> task(base::is_strand(strand) ? base::spawn_on_strand(strand, std::move(body))
                                                       : base::spawn(strand, std::move(body)));
  // Named first: g++ 12 mishandles temporaries inside a co_await expression.
  auto joining = std::move(task).join();
  auto outcome = co_await std::move(joining);
  if (!outcome && outcome.error().kind == base::JoinError::Kind::Failed) {
    std::rethrow_exception(outcome.error().exception);
  }
}

}  // namespace vesk::server
