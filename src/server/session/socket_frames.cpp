#include "server/session/socket_frames.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace vesk::server {

namespace {

constexpr std::size_t mebibyte = 1024 * 1024;

base::Async<boost::system::error_code> send_text(WebSocket& socket, std::string text) {
  socket.text(true);
  auto [error, written] =
      co_await socket.async_write(boost::asio::buffer(text), boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return error;
}

}  // namespace

std::string reply_frame_text(const ReplyRecord& reply) {
  std::string text = write_reply_envelope(reply);
  if (text.size() <= frame_size_limit) return text;
  const std::size_t mib = (text.size() + mebibyte - 1) / mebibyte;
  ErrorDto too_large;
  too_large.kind = "tooLarge";
  too_large.message = "The reply is " + std::to_string(mib) + " MiB, over the " +
                      std::to_string(frame_size_limit / mebibyte) + " MiB limit";
  too_large.hint = "Ask for less at once";
  return write_reply_envelope(ReplyRecord::failure(reply.id, std::move(too_large)));
}

std::string push_frame_text(const PushFrame& frame) {
  std::string text = write_push_frame(frame);
  if (text.size() <= frame_size_limit) return text;
  return write_push_frame(resync_frame());
}

base::Async<boost::system::error_code> encode_reply(WebSocket& socket, const ReplyRecord& reply) {
  std::string text = reply_frame_text(reply);
  co_return co_await send_text(socket, std::move(text));
}

base::Async<boost::system::error_code> encode_push_event(WebSocket& socket, const PushFrame& frame) {
  std::string text = push_frame_text(frame);
  co_return co_await send_text(socket, std::move(text));
}

}  // namespace vesk::server
