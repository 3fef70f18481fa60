/*
 * Writes replies and push frames to the socket as text messages, measuring each against the size
 * limit before any byte is sent. An over-large one is swapped whole for a short substitute, so a
 * message is never cut off midway.
 */
#include "server/session/socket_frames.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace vesk::server {

namespace {

constexpr std::size_t mebibyte = 1024 * 1024;

// Takes the text by value: the write's buffer only points at it, so it must live in this coroutine
// until the write ends. A failed write comes back as an error code, not an exception.
base::Async<boost::system::error_code> send_text(WebSocket& socket, std::string text) {
  socket.text(true);
  auto [error, written] =
      co_await socket.async_write(boost::asio::buffer(text), boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return error;
}

ReplyRecord too_large_reply(std::uint64_t id, std::size_t size) {
  // Rounds up, so a reply one byte over 16 MiB is reported as 17 MiB rather than as 16 MiB over a
  // 16 MiB limit.
  const std::size_t mib = (size + mebibyte - 1) / mebibyte;
  ErrorDto too_large;
  too_large.kind = "tooLarge";
  too_large.message = "The reply is " + std::to_string(mib) + " MiB, over the " +
                      std::to_string(frame_size_limit / mebibyte) + " MiB limit";
  too_large.hint = "Ask for less at once";
  return ReplyRecord::failure(id, std::move(too_large));
}

}  // namespace

ReplyFrame reply_frame(const ReplyRecord& reply) {
  ReplyFrame frame;
  if (reply.outcome && !reply.outcome->written_text().empty()) {
    frame.head = reply_envelope_head(reply.id);
    // Shares ownership of the text, which keeps it alive for as long as the frame is being sent.
    frame.body = reply.outcome->shared_written_text();
    frame.tail = std::string(1, reply_envelope_tail);
  } else {
    frame.head = write_reply_envelope(reply);
  }
  // Head, body and tail count together, and a frame of exactly the limit still passes.
  if (frame.size() <= frame_size_limit) return frame;
  return ReplyFrame{write_reply_envelope(too_large_reply(reply.id, frame.size())), nullptr, {}};
}

std::string push_frame_text(const PushFrame& frame) {
  std::string text = write_push_frame(frame);
  if (text.size() <= frame_size_limit) return text;
  return write_push_frame(resync_frame());
}

base::Async<boost::system::error_code> encode_reply(WebSocket& socket, const ReplyRecord& reply) {
  const ReplyFrame frame = reply_frame(reply);
  // These point into the frame, which must outlive the write; the three pieces go out as one
  // message.
  const auto buffers = frame.buffers();
  socket.text(true);
  auto [error, written] = co_await socket.async_write(buffers, boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return error;
}

base::Async<boost::system::error_code> encode_push_event(WebSocket& socket, const PushFrame& frame) {
  std::string text = push_frame_text(frame);
  co_return co_await send_text(socket, std::move(text));
}

}  // namespace vesk::server
