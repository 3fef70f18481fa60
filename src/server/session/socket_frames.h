#pragma once
// Turning replies and push items into text frames on the UI socket, within
// the frame size limit: an over-large reply becomes a "tooLarge" error, an
// over-large push item a "resync" event, so the front end always learns
// that something was lost.

#include <cstddef>
#include <string>

#include <boost/system/error_code.hpp>

#include "base/async/async.h"
#include "server/http/web_socket.h"
#include "server/wire/push_frame.h"
#include "server/wire/reply_envelope.h"

namespace vesk::server {

// The most text one reply or push frame may hold: 16 MiB.
inline constexpr std::size_t frame_size_limit = 16 * 1024 * 1024;

// The reply's text, or the "tooLarge" reply's when it is over the limit.
std::string reply_frame_text(const ReplyRecord& reply);
// The frame's text, or the "resync" frame's when it is over the limit.
std::string push_frame_text(const PushFrame& frame);

// Each sends one text message; the result is the send's.
base::Async<boost::system::error_code> encode_reply(WebSocket& socket, const ReplyRecord& reply);
base::Async<boost::system::error_code> encode_push_event(WebSocket& socket, const PushFrame& frame);

}  // namespace vesk::server
