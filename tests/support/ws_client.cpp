/*
 * Drives one WebSocket connection to a loopback server, kept in a `State` that the methods share.
 * Connecting, plain sends and `read_text` block on the stream directly, without running the
 * `io_context`. `send_after_pings` instead runs that context for a bounded time, since it must
 * write while a read is in progress.
 */
#include "support/ws_client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <functional>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace vesk::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

struct WsClient::State {
  // Declared before the stream, which is built from it and must be destroyed first.
  asio::io_context io;
  websocket::stream<tcp::socket> stream{io};
};

WsClient::WsClient(std::uint16_t port, const std::string& target) : state_(std::make_unique<State>()) {
  tcp::socket& socket = state_->stream.next_layer();
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  const timeval limit{60, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // Replies may be a little over the server's own frame limit.
  state_->stream.read_message_max(64 * 1024 * 1024);
  state_->stream.handshake("127.0.0.1:" + std::to_string(port), target);
}

// Defined here because `unique_ptr` needs the complete `State` to delete it.
WsClient::~WsClient() = default;

void WsClient::send_text(std::string_view text) {
  // The message type sticks to the stream, so each send sets it again.
  state_->stream.text(true);
  state_->stream.write(asio::buffer(text.data(), text.size()));
}

void WsClient::send_binary(std::string_view bytes) {
  state_->stream.binary(true);
  state_->stream.write(asio::buffer(bytes.data(), bytes.size()));
}

void WsClient::ping() { state_->stream.ping({}); }

std::optional<std::string> WsClient::read_text() {
  for (;;) {
    beast::flat_buffer buffer;
    beast::error_code error;
    state_->stream.read(buffer, error);
    // A binary message also yields none, and is consumed.
    if (error || !state_->stream.got_text()) return std::nullopt;
    std::string text = beast::buffers_to_string(buffer.data());
    if (!keep_tunnel_lists_ && text.starts_with(R"({"scope":"*","event":"tunnels",)")) continue;
    return text;
  }
}

std::optional<std::string> WsClient::send_after_pings(std::string_view text, int pings, int limit_seconds) {
  auto& stream = state_->stream;
  int seen = 0;
  bool sent = false;
  // `async_write` does not copy the bytes, so this copy must outlive the write.
  std::string frame(text);
  stream.control_callback([&](websocket::frame_type kind, beast::string_view) {
    // With `pings` 3, the first two return here and the third sends; pongs are not counted.
    if (kind != websocket::frame_type::ping || ++seen != pings || sent) return;
    sent = true;
    stream.text(true);
    stream.async_write(asio::buffer(frame), [](beast::error_code, std::size_t) {});
  });
  beast::flat_buffer buffer;
  std::optional<std::string> reply;
  std::function<void(beast::error_code, std::size_t)> on_read = [&](beast::error_code error, std::size_t) {
    if (error || !stream.got_text()) return;
    std::string got = beast::buffers_to_string(buffer.data());
    if (!keep_tunnel_lists_ && got.starts_with(R"({"scope":"*","event":"tunnels",)")) {
      // Reads append, so a skipped list would otherwise prefix the next message.
      buffer.clear();
      stream.async_read(buffer, on_read);
      return;
    }
    reply = std::move(got);
  };
  stream.async_read(buffer, on_read);
  // A context that ran out of work stays stopped; without this, a second call would return at
  // once.
  state_->io.restart();
  state_->io.run_for(std::chrono::seconds(limit_seconds));
  // The callback refers to locals of this call.
  stream.control_callback();
  if (!state_->io.stopped()) {
    // Out of time: the read is still pending; the connection cannot be used on.
    beast::get_lowest_layer(stream).close();
    // Lets the aborted handlers finish while the locals they refer to still exist.
    state_->io.run();
  }
  return reply;
}

void WsClient::close() {
  beast::error_code ignored;
  state_->stream.close(websocket::close_code::normal, ignored);
}

}  // namespace vesk::test
