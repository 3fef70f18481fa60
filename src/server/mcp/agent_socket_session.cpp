/*
 * Runs the app's end of one agent socket: it reads requests, runs tool calls side by side and
 * sends their replies. One loop in AgentSocketSession does the reading decisions and the sending.
 * Each call runs as its own task and puts its started notice and reply in a bounded queue, while
 * incoming messages arrive through a channel; after putting something in either, the sender rings
 * a bell that wakes the loop. Shares held by the running calls bound their count and bytes, and
 * reading pauses while the bound is reached. AgentSocket and AgentToolHost keep the loop apart
 * from the WebSocket and the engine.
 */
#include "server/mcp/agent_socket_session.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/async/mpsc_channel.h"
#include "base/async/task.h"
#include "engine/agents/run_agent_tool.h"
#include "server/mcp/agent_tool_reader.h"
#include "server/wire/reply_envelope.h"

namespace vesk::server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace json = base::json;

// Queued beside the replies so that the loop alone writes to the socket and a notice stays ahead
// of the reply queued after it.
struct Started {
  std::uint64_t request_id;
};
using QueueItem = std::variant<ReplyRecord, Started>;

// Whoever queues something for the loop rings afterwards; the loop, finding
// nothing ready, waits for the next ring.
using Bell = base::UnboundedSender<std::monostate>;

// Callers pass id 0 when the message gave no id to answer to, as with a binary frame or unreadable
// text.
ReplyRecord refusal(std::uint64_t id, std::string message) {
  return ReplyRecord::failure(id, ErrorDto::bad_request(std::move(message)));
}

// Held through a shared pointer by the session and by each share, so a share that is dropped late
// still has counters to give back to.
struct CallsInFlight {
  std::atomic<std::size_t> calls{0};
  std::atomic<std::size_t> bytes{0};

  // Tested before a read, when the size of the next message is unknown. One call may therefore
  // carry the bytes past the bound: one byte below it, the next message is still read and counted
  // whole.
  bool full() const { return calls >= agent_calls_in_flight || bytes >= agent_call_bytes_in_flight; }
};

// A running call's share of the bound, given back however the call ends
// (its reply queued or dropped, or the call cancelled); the loop is rung so
// that a paused session reads again.
class InFlightShare {
 public:
  // Counts the call at once, before its task has run, so the check that follows start_call already
  // sees it.
  InFlightShare(std::shared_ptr<CallsInFlight> in_flight, std::size_t bytes, Bell bell)
      : in_flight_(std::move(in_flight)), bytes_(bytes), bell_(std::move(bell)) {
    ++in_flight_->calls;
    in_flight_->bytes += bytes_;
  }
  // A copy would give the same share back twice.
  InFlightShare(const InFlightShare&) = delete;
  InFlightShare& operator=(const InFlightShare&) = delete;
  ~InFlightShare() {
    // The counters go down before the ring, so the woken loop finds the freed room when it checks
    // whether to read.
    --in_flight_->calls;
    in_flight_->bytes -= bytes_;
    bell_.send({});
  }

 private:
  std::shared_ptr<CallsInFlight> in_flight_;
  std::size_t bytes_;
  Bell bell_;
};

// Runs one tool call and queues what it produces. The arguments are taken by value because the
// task outlives the on_text call that started it.
base::Async<void> run_agent_call(std::shared_ptr<AgentToolHost> host, base::BoundedSender<QueueItem> queue, Bell bell,
                                 std::unique_ptr<InFlightShare> share, std::uint64_t request_id,
                                 AgentSessionDto session, engine::AgentTool tool) {
  // Held to the end of this task, the reply queued or not.
  const std::unique_ptr<InFlightShare> held = std::move(share);
  // A notice never waits: with the queue full (or gone) it is dropped.
  auto started = [queue, bell, request_id] {
    // The bell rings only for a notice that got into the queue, as there is nothing to fetch
    // otherwise.
    if (queue.try_send(QueueItem(Started{request_id}))) bell.send({});
  };
  auto running = host->run(std::move(session), std::move(tool), std::move(started));
  const AgentCallResult result = co_await std::move(running);
  QueueItem reply(ReplyRecord{request_id, agent_call_result_value(result)});
  // Waits for room; false once the session has ended, and the reply goes.
  const bool queued = co_await queue.send(std::move(reply));
  if (queued) bell.send({});
}

// The state of one socket. The reading_ flag allows one read at a time, and the loop in run is
// where messages and queued items are taken out.
class AgentSocketSession {
 public:
  AgentSocketSession(AgentSocket& socket, std::shared_ptr<AgentToolHost> host, asio::any_io_executor executor)
      : socket_(socket), host_(std::move(host)), executor_(std::move(executor)) {
    auto [bell_tx, bell_rx] = base::unbounded_channel<std::monostate>();
    bell_ = std::move(bell_tx);
    bell_rx_ = std::move(bell_rx);
    auto [message_tx, message_rx] = base::unbounded_channel<AgentMessage>();
    message_tx_ = std::move(message_tx);
    message_rx_ = std::move(message_rx);
    auto [queue_tx, queue_rx] = base::bounded_channel<QueueItem>(agent_reply_queue_capacity);
    queue_tx_ = std::move(queue_tx);
    queue_rx_ = std::move(queue_rx);
  }

  base::Async<void> run() {
    read_next();
    // Flipped before its first use, so the first round looks at the queue first and the second at
    // the messages.
    bool messages_first = true;
    for (;;) {
      // Checked in each round, because a finished call rings the bell and may have made room to
      // read again.
      resume_reading();
      // Taking the two sources in turns keeps a busy one from starving the other.
      messages_first = !messages_first;
      // Three outcomes: empty means that this source had nothing, true that an item was handled,
      // false that the session is over. The second source is tried only if the first was empty.
      std::optional<bool> go_on;
      if (messages_first) {
        go_on = co_await try_message();
        if (!go_on) go_on = co_await try_queue();
      } else {
        go_on = co_await try_queue();
        if (!go_on) go_on = co_await try_message();
      }
      if (!go_on) {
        // Rings are kept in a channel, so one that comes between the two empty looks and this wait
        // is not lost. A surplus ring costs just one empty round.
        co_await bell_rx_.recv();
        continue;
      }
      if (!*go_on) break;
    }
    co_await stop();
  }

 private:
  void resume_reading() {
    if (!reading_ && !in_flight_->full()) read_next();
  }

  void read_next() {
    reading_ = true;
    // The callback holds its own senders and not the session. It stores the message before
    // ringing, so that the woken loop finds it.
    socket_.read_next([messages = message_tx_, bell = bell_](AgentMessage message) {
      messages.send(std::move(message));
      bell.send({});
    });
  }

  // None when nothing was waiting; else whether the session goes on.
  base::Async<std::optional<bool>> try_message() {
    auto message = message_rx_.try_recv();
    if (!message) co_return std::nullopt;
    // Cleared when the message is taken, not when it arrives, so no second read starts while a
    // message waits. After an end it also tells stop that no read is pending.
    reading_ = false;
    if (message->kind == AgentMessage::Kind::End) co_return false;
    if (message->kind == AgentMessage::Kind::Binary) {
      resume_reading();
      co_return co_await send(refusal(0, "Binary frames are not supported; send JSON text"));
    }
    co_return co_await on_text(std::move(message->text));
  }

  base::Async<std::optional<bool>> try_queue() {
    auto item = queue_rx_.try_recv();
    if (!item) co_return std::nullopt;
    if (const auto* started = std::get_if<Started>(&*item)) {
      // A failed send comes back as false, which ends the loop like a closed socket does.
      co_return co_await socket_.send_text(started_notice_text(started->request_id));
    }
    co_return co_await send(std::get<ReplyRecord>(*item));
  }

  base::Async<bool> send(const ReplyRecord& reply) { return socket_.send_text(write_reply_envelope(reply)); }

  // The next read is asked for before a reply is sent, and after a call
  // took its share of the bound, so that the call that fills it pauses.
  base::Async<bool> on_text(std::string text) {
    // Taken now because the text is released below; this is the size the call will hold against
    // the byte bound.
    const std::size_t size = text.size();
    auto envelope = read_agent_envelope(text);
    text = std::string();
    // An agentCall is left out here: reading on before its share is counted would let in one
    // message too many. Its failure paths below resume reading themselves.
    if (!envelope || envelope->method != "agentCall") resume_reading();
    if (!envelope) co_return co_await send(refusal(0, "Not a request: " + envelope.error()));
    const std::uint64_t id = envelope->id;
    // An empty object is the whole answer to a ping; no task is started and no share taken.
    if (envelope->method == "ping") co_return co_await send(ReplyRecord{id, json::Value(json::Object{})});
    if (envelope->method != "agentCall") co_return co_await send(refusal(id, "This route only runs agent tools."));
    auto params = read_agent_call_params(std::move(envelope->params));
    if (!params) {
      resume_reading();
      co_return co_await send(refusal(id, "Bad agentCall params: " + params.error()));
    }
    auto tool = read_agent_tool(std::move(params->tool));
    if (!tool) {
      resume_reading();
      co_return co_await send(refusal(id, "Not an agent tool: " + tool.error()));
    }
    // One socket may carry calls for several sessions. The set keeps each id once, so stop ends
    // each session a single time however many calls it made.
    session_ids_.insert(params->session.id);
    start_call(id, size, std::move(params->session), std::move(*tool));
    resume_reading();
    co_return true;
  }

  void start_call(std::uint64_t id, std::size_t size, AgentSessionDto session, engine::AgentTool tool) {
    // Finished tasks are cleared out whenever a new call starts, so the list does not grow over a
    // long session.
    calls_.remove_if([](const base::AbortOnDrop<void>& call) { return call.is_finished(); });
    auto share = std::make_unique<InFlightShare>(in_flight_, size, bell_);
    auto call = run_agent_call(host_, queue_tx_, bell_, std::move(share), id, std::move(session), std::move(tool));
    calls_.emplace_back(base::spawn(executor_, std::move(call)));
  }

  // Winds down in order: the calls first, then the queue, then the sessions at the host. A session
  // is thus ended only after its calls have been joined.
  base::Async<void> stop() {
    // All calls are aborted before the first is awaited, so they stop together and not one after
    // another.
    for (auto& call : calls_) call.abort();
    for (auto& call : calls_) co_await std::move(call).join();
    calls_.clear();
    // A call finishing now finds the queue closed and drops its reply.
    queue_rx_.close();
    for (const std::string& id : session_ids_) {
      auto ending = host_->end_session(id);
      co_await std::move(ending);
    }
    if (reading_) {
      socket_.shut();
      while (true) {
        auto message = co_await message_rx_.recv();
        if (!message || message->kind == AgentMessage::Kind::End) break;
      }
      reading_ = false;
    }
  }

  // Borrowed: the caller keeps the socket alive until run has finished.
  AgentSocket& socket_;
  std::shared_ptr<AgentToolHost> host_;
  asio::any_io_executor executor_;
  Bell bell_;
  base::UnboundedReceiver<std::monostate> bell_rx_;
  base::UnboundedSender<AgentMessage> message_tx_;
  base::UnboundedReceiver<AgentMessage> message_rx_;
  base::BoundedSender<QueueItem> queue_tx_;
  base::BoundedReceiver<QueueItem> queue_rx_;
  std::list<base::AbortOnDrop<void>> calls_;
  std::shared_ptr<CallsInFlight> in_flight_ = std::make_shared<CallsInFlight>();
  std::set<std::string> session_ids_;
  bool reading_ = false;
};

// The accepted WebSocket. Reads end on the session's executor, as its
// writes do, so the stream is only touched from one strand.
class WebAgentSocket final : public AgentSocket {
 public:
  WebAgentSocket(WebSocket& socket, asio::any_io_executor executor)
      : socket_(socket), executor_(std::move(executor)) {}

  void read_next(std::function<void(AgentMessage)> done) override {
    // The handler shares ownership of the buffer, which must stay in place while the read fills
    // it. It also uses this object, so the socket wrapper must outlive the read.
    auto on_read = [this, buffer = buffer_, done = std::move(done)](boost::system::error_code error, std::size_t) {
      if (error) {
        // An error carries no text, so a default-constructed message stands for it, whether the
        // peer closed normally or the connection broke.
        done(AgentMessage{});
        return;
      }
      AgentMessage message{socket_.got_text() ? AgentMessage::Kind::Text : AgentMessage::Kind::Binary,
                           beast::buffers_to_string(buffer->data())};
      // async_read appends to what the buffer holds, so without this the next message would start
      // with the old one.
      buffer->consume(buffer->size());
      done(std::move(message));
    };
    socket_.async_read(*buffer_, asio::bind_executor(executor_, std::move(on_read)));
  }

  base::Async<bool> send_text(std::string text) override {
    socket_.text(true);
    // The buffer only points at the text. As a by-value parameter, the text lives in the coroutine
    // frame until the write is done.
    auto [error, written] = co_await socket_.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    co_return !error;
  }

  void shut() override {
    boost::system::error_code ignored;
    // Closes the TCP socket directly, with no WebSocket closing handshake, so that a pending read
    // ends with an error instead of waiting for the peer.
    beast::get_lowest_layer(socket_).close(ignored);
  }

 private:
  WebSocket& socket_;
  asio::any_io_executor executor_;
  // Shared with the read in flight.
  std::shared_ptr<beast::flat_buffer> buffer_ = std::make_shared<beast::flat_buffer>();
};

// Passes calls on to the engine, translating the session on the way in and the reply on the way
// out.
class EngineToolHost final : public AgentToolHost {
 public:
  explicit EngineToolHost(engine::EngineContext engine) : engine_(std::move(engine)) {}

  base::Async<AgentCallResult> run(AgentSessionDto session, engine::AgentTool tool,
                                   std::function<void()> started) override {
    engine::AgentSession who{std::move(session.id), std::move(session.client), false};
    auto running = engine::run_agent_tool(std::move(tool), engine_, std::move(who), std::move(started));
    engine::AgentToolReply reply = co_await std::move(running);
    co_return AgentCallResult{std::move(reply.text), reply.is_error};
  }

  base::Async<void> end_session(std::string session_id) override {
    auto ending = engine::end_agent_session(engine_, std::move(session_id));
    co_await std::move(ending);
  }

 private:
  engine::EngineContext engine_;
};

}  // namespace

base::Async<void> agent_socket_session(AgentSocket& socket, std::shared_ptr<AgentToolHost> host) {
  // The session's tasks are spawned on the executor of the awaiting coroutine.
  auto executor = co_await asio::this_coro::executor;
  AgentSocketSession session(socket, std::move(host), executor);
  co_await session.run();
}

base::Async<void> run_agent_session(WebSocket socket, engine::EngineContext engine) {
  // One frame in one write per message, as on the app's socket.
  socket.auto_fragment(false);
  auto executor = co_await asio::this_coro::executor;
  // The wrapper only refers to the socket, which this coroutine's frame owns until the session has
  // ended.
  WebAgentSocket agent_socket(socket, executor);
  auto session = agent_socket_session(agent_socket, std::make_shared<EngineToolHost>(std::move(engine)));
  co_await std::move(session);
}

}  // namespace vesk::server
