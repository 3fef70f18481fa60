#pragma once
// Turning replies and push items into text frames on the UI socket, within
// the frame size limit: an over-large reply becomes a "tooLarge" error, an
// over-large push item a "resync" event, so the front end always learns
// that something was lost.

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/buffer.hpp>

#include <boost/system/error_code.hpp>

#include "base/async/async.h"
#include "server/http/web_socket.h"
#include "server/wire/push_frame.h"
#include "server/wire/reply_envelope.h"

namespace vesk::server {

// The most text one reply or push frame may hold: 16 MiB.
inline constexpr std::size_t frame_size_limit = 16 * 1024 * 1024;

// A reply's frame, or the "tooLarge" reply's when it is over the limit, as
// the pieces it is sent in. A result already written (a page of rows, often
// hundreds of KiB) is sent from where it lies, between the envelope's head
// and tail, rather than copied in behind the head: the copy took a fresh
// block as large as the page, faulted in page by page.
struct ReplyFrame {
  std::string head;
  std::shared_ptr<const std::string> body;  // none when the head is the whole frame
  std::string tail;

  std::size_t size() const { return head.size() + (body ? body->size() : 0) + tail.size(); }
  std::array<boost::asio::const_buffer, 3> buffers() const {
    return {boost::asio::buffer(head), body ? boost::asio::buffer(*body) : boost::asio::const_buffer(),
            boost::asio::buffer(tail)};
  }
};
ReplyFrame reply_frame(const ReplyRecord& reply);
// The frame's text, or the "resync" frame's when it is over the limit.
std::string push_frame_text(const PushFrame& frame);

// Each sends one text message; the result is the send's.
base::Async<boost::system::error_code> encode_reply(WebSocket& socket, const ReplyRecord& reply);
base::Async<boost::system::error_code> encode_push_event(WebSocket& socket, const PushFrame& frame);

}  // namespace vesk::server
