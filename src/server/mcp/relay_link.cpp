/*
 * Sends numbered JSON requests over a loopback WebSocket and sorts the text frames that come back.
 * open_relay_link does the handshake under a limit, then spawns drive, which keeps the stream
 * while the link holds only the two channel ends. send_agent_request queues a frame, waits until
 * it is written, then reads frames until one settles its request. Dropping a channel end is how
 * each side learns that the other is gone. Exchanges on one link must not overlap: each one
 * discards frames that are not its own, so it would swallow another's reply.
 */
#include "server/mcp/relay_link.h"

#include <charconv>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "base/async/mpsc_channel.h"
#include "base/async/oneshot.h"
#include "base/async/task.h"
#include "base/async/timeout.h"
#include "base/json/parse.h"
#include "base/json/writer.h"

namespace vesk::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace json = base::json;

namespace {

// Errors come back as the first tuple element instead of being thrown, so each await below must
// look at it or name it as ignored.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds close_limit{2};
// Results are capped far below this; a larger message is a broken app.
constexpr std::size_t max_message = 64U << 20U;

// A JSON number written only with decimal digits that fits 64 bits.
std::optional<std::uint64_t> unsigned_integer(const json::Value* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const std::string_view text = value->number_text();
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    // Refuses the sign, the point and the exponent, so 7.0, -7 and 7e0 never count as id 7.
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t out = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  // All digits can still overflow: 18446744073709551616 is one past the 64-bit range and gives
  // none instead of a wrapped id.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

}  // namespace

// A WebSocket read that is given up fails the stream, and a link whose
// ping timed out must stay usable. So one driver task owns the stream: its
// read never stops while the link lives and hands text frames over a
// channel, and it writes what the exchanges send it; both run on the
// driver's strand.
struct Outgoing {
  std::string text;
  bool close = false;  // a Close frame, then the socket goes
  // Dropped without a value when the driver ends first; send_frame reads that as not written.
  base::OneshotSender<bool> done;  // true when written
};

// Shared by the driver and the handler of the pending read, so the stream lives until the later of
// the two lets go.
struct WsStream {
  explicit WsStream(const asio::any_io_executor& executor) : ws(executor) {}
  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer buffer;
  base::UnboundedSender<std::string> frames;
};

// The link's side of the driver. Destroying it drops the only `outgoing` sender, which ends the
// loop in drive.
struct RelaySocket {
  base::UnboundedSender<Outgoing> outgoing;
  base::UnboundedReceiver<std::string> frames;
};

namespace {

// Starts one read, and its handler starts the next, so there is never more than one read
// outstanding. Beast allows one read and one write at the same time, which lets this chain run
// beside the writes in drive. The pending read is also what handles incoming control frames.
void read_next(std::shared_ptr<WsStream> stream, asio::any_io_executor executor) {
  WsStream& s = *stream;
  s.buffer.clear();
  auto on_read = [stream, executor](boost::system::error_code error, std::size_t) mutable {
    if (error) {
      // Replacing the sender closes the channel, so a waiting send_agent_request gets no frame and
      // reports LinkFailed.
      stream->frames = {};  // the exchanges see the end
      return;
    }
    // The text is copied out because the next read clears the buffer. Binary frames are dropped.
    if (stream->ws.got_text()) stream->frames.send(beast::buffers_to_string(stream->buffer.data()));
    read_next(std::move(stream), std::move(executor));
  };
  s.ws.async_read(s.buffer, asio::bind_executor(executor, std::move(on_read)));
}

base::Async<void> drive(std::shared_ptr<WsStream> stream, base::UnboundedReceiver<Outgoing> outgoing) {
  const auto executor = co_await asio::this_coro::executor;
  read_next(stream, executor);
  for (;;) {
    std::optional<Outgoing> next = co_await outgoing.recv();
    // No value means the link was destroyed without close_link; the socket then goes without a
    // Close frame.
    if (!next) break;
    if (next->close) {
      co_await stream->ws.async_close(websocket::close_reason(), as_result);
      // Reported as done whatever async_close returned, since the socket is closed next in either
      // case.
      next->done.send(true);
      break;
    }
    auto [error, written] = co_await stream->ws.async_write(asio::buffer(next->text), as_result);
    // A failed write is told to its sender but does not end the loop; only a Close or the loss of
    // the sender does.
    next->done.send(!error);
  }
  boost::system::error_code ignored;
  // Makes a read that is still pending complete with an error, which ends the read chain and frees
  // its hold on the stream.
  beast::get_lowest_layer(stream->ws).socket().close(ignored);
}

// Hands `text` (or a Close) to the driver; whether it was written.
base::Async<bool> send_frame(RelaySocket& socket, std::string text, bool close) {
  auto [done, written] = base::oneshot_channel<bool>();
  // The send fails when the driver has already ended, so the caller learns at once that the link
  // is gone.
  if (!socket.outgoing.send(Outgoing{std::move(text), close, std::move(done)})) co_return false;
  std::optional<bool> ok = co_await written.recv();
  co_return ok.value_or(false);
}

}  // namespace

RelayLink::RelayLink(std::unique_ptr<RelaySocket> socket, std::int32_t pid, std::uint16_t port)
    : socket_(std::move(socket)), pid_(pid), port_(port) {}
// Defaulted here and not in the header because unique_ptr needs the complete RelaySocket to
// destroy it.
RelayLink::RelayLink(RelayLink&&) noexcept = default;
RelayLink& RelayLink::operator=(RelayLink&&) noexcept = default;
RelayLink::~RelayLink() = default;  // the driver ends with the last sender and closes the socket

// The order of the checks decides. While request 5 waits, {"started":5} is Started, any object
// with id 5 is the Reply, and id 4 is a late reply and skipped even if it says ok false. Only with
// id 0 or no usable id does ok false mean that the link itself failed. Text that is not a JSON
// object is skipped.
FrameMeaning classify_frame(std::string_view text, std::uint64_t request_id) {
  std::error_code error;
  json::Value value = json::parse(text, error);
  if (error) return frame::Skip{};
  const json::Object* object = value.if_object();
  if (object == nullptr) return frame::Skip{};
  if (unsigned_integer(object->find("started")) == request_id) return frame::Started{};
  const std::optional<std::uint64_t> id = unsigned_integer(object->find("id"));
  // `object` points into `value`, so it must not be used after this move.
  if (id && *id == request_id) return frame::Reply{std::move(value)};
  if (id && *id != 0) return frame::Skip{};
  const json::Value* ok = object->find("ok");
  if (ok != nullptr && ok->is_bool() && !ok->as_bool()) return frame::LinkFailed{};
  return frame::Skip{};
}

namespace {

base::Async<std::shared_ptr<WsStream>> handshake(std::uint16_t port, std::string token) {
  auto stream = std::make_shared<WsStream>(co_await asio::this_coro::executor);
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  auto [connect_error] = co_await beast::get_lowest_layer(stream->ws).async_connect(endpoint, as_result);
  // A null stream stands for any failure; the caller does not learn which step failed.
  if (connect_error) co_return nullptr;
  boost::system::error_code ignored;
  // Sends small frames without waiting to gather more. A failure costs only delay, so it is
  // ignored.
  beast::get_lowest_layer(stream->ws).socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  // The handshake carries only what the protocol needs: Beast's own
  // User-Agent would tell the app nothing and is left out.
  stream->ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
  // A message over the limit fails the read, and with it the link.
  stream->ws.read_message_max(max_message);
  // Encoding keeps reserved characters from changing the query: a token a+b is sent as a%2Bb.
  const std::string target = "/agent?token=" + boost::urls::encode(token, boost::urls::unreserved_chars);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  auto [handshake_error] = co_await stream->ws.async_handshake(host, target, as_result);
  if (handshake_error) co_return nullptr;
  stream->ws.text(true);
  co_return stream;
}

}  // namespace

base::Async<std::optional<RelayLink>> open_relay_link(std::uint16_t port, std::string token, std::int32_t pid,
                                                      std::chrono::milliseconds limit) {
  auto opening = handshake(port, std::move(token));
  auto opened = co_await base::with_timeout(limit, std::move(opening));
  // The outer value is missing when the limit passed, the inner pointer is null when the handshake
  // failed.
  if (!opened || !*opened) co_return std::nullopt;
  std::shared_ptr<WsStream> stream = std::move(*opened);
  auto socket = std::make_unique<RelaySocket>();
  auto [frames_in, frames_out] = base::unbounded_channel<std::string>();
  // Must be set before drive is spawned, because its first read may already deliver a frame here.
  stream->frames = std::move(frames_in);
  socket->frames = std::move(frames_out);
  auto [outgoing_in, outgoing_out] = base::unbounded_channel<Outgoing>();
  socket->outgoing = std::move(outgoing_in);
  auto executor = co_await asio::this_coro::executor;
  base::spawn(executor, drive(std::move(stream), std::move(outgoing_out)));  // runs as long as the link
  co_return std::optional<RelayLink>(std::in_place, std::move(socket), pid, port);
}

// Id 3, method ping and an empty object give {"id":3,"method":"ping","params":{}}. The method goes
// through the JSON writer so that it is escaped.
std::string agent_request_text(std::uint64_t id, std::string_view method, const json::Value& params) {
  std::string text = "{\"id\":" + std::to_string(id) + ",\"method\":";
  json::write_string(text, method);
  text += ",\"params\":";
  json::write(text, params);
  text += '}';
  return text;
}

// Ids only grow, so a late reply to an abandoned request 4 cannot be taken for the answer to
// request 5. The coroutine keeps a reference to `link`, which must stay alive and in place until
// it ends or is dropped.
base::Async<RequestOutcome> send_agent_request(RelayLink& link, std::string method, json::Value params,
                                               StartedFlag started) {
  // An id is used up even when the send fails.
  const std::uint64_t id = ++link.next_id;
  std::string text = agent_request_text(id, method, params);
  RelaySocket& socket = link.socket();
  auto sending = send_frame(socket, std::move(text), false);
  if (!co_await std::move(sending)) co_return outcome::LinkFailed{};
  for (;;) {
    std::optional<std::string> frame_text = co_await socket.frames.recv();
    if (!frame_text) co_return outcome::LinkFailed{};  // a read error, the end or a Close frame
    FrameMeaning meaning = classify_frame(*frame_text, id);
    if (std::holds_alternative<frame::Started>(meaning)) {
      if (started) started->store(true, std::memory_order_release);
      // A started notice is not an answer; the wait goes on for the reply with the same id.
      continue;
    }
    if (std::holds_alternative<frame::LinkFailed>(meaning)) co_return outcome::LinkFailed{};
    if (auto* reply = std::get_if<frame::Reply>(&meaning)) {
      auto read_reply = read_relay_reply(std::move(reply->value));
      // The reply did arrive, so the link stays usable; relay keeps it in this case.
      if (!read_reply) co_return outcome::Unreadable{};
      co_return outcome::Replied{std::move(*read_reply)};
    }
  }
}

base::Async<PingOutcome> ping_app(RelayLink& link, std::chrono::milliseconds limit) {
  auto exchange = send_agent_request(link, "ping", json::Value(json::Object{}), nullptr);
  auto done = co_await base::with_timeout(limit, std::move(exchange));
  // Giving up here only abandons a wait on the channel. The driver reads on, and a late ping reply
  // is skipped by the next exchange because of its older id.
  if (!done) co_return PingOutcome::TimedOut;
  const auto* replied = std::get_if<outcome::Replied>(&*done);
  // A reply with ok false counts as Failed, not as Alive.
  co_return replied != nullptr && replied->reply.ok ? PingOutcome::Alive : PingOutcome::Failed;
}

base::Async<void> close_link(RelayLink link) {
  auto closing = send_frame(link.socket(), {}, true);
  // The outcome is not looked at: the link was taken by value and is destroyed on return either
  // way.
  co_await base::with_timeout(close_limit, std::move(closing));
}

}  // namespace vesk::server
