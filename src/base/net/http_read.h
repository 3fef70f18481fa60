#pragma once
// Reading one HTTP message from a peer inside the awaiting coroutine.
//
// Beast's own read operations parse inside the I/O completion handler, so
// a failure to allocate there (a header field, the body string, the
// buffer) escapes from the runtime worker and ends the process. Here every
// parse step runs in the coroutine's own body: such a failure unwinds the
// coroutine, and with it the one connection it served.
//
// The buffer's max_size bounds what the peer can make us hold unparsed
// (a header, a chunk line with its extensions, a trailer): a peer that
// fills it gets http::error::buffer_overflow. Only the body, which the
// parser's body limit bounds, passes through it without being held.
//
// Include only from .cpp files: it pulls in Beast.

#include <algorithm>
#include <cstddef>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/error_code.hpp>

#include "base/async/async.h"

namespace vesk::base {

// Reads into `parser` until the message is whole, or its header alone when
// `header_only`; the bytes past it stay in `buffer`.
template <class Stream, bool isRequest>
Async<boost::system::error_code> read_http_message(Stream& stream, boost::beast::flat_buffer& buffer,
                                                   boost::beast::http::basic_parser<isRequest>& parser,
                                                   bool header_only) {
  namespace http = boost::beast::http;
  constexpr std::size_t read_piece = 64 * 1024;
  parser.eager(!header_only);
  const auto finished = [&] { return header_only ? parser.is_header_done() : parser.is_done(); };
  if (finished()) co_return boost::system::error_code();
  for (;;) {
    if (buffer.size() != 0) {
      boost::system::error_code error;
      const std::size_t used = parser.put(buffer.data(), error);
      buffer.consume(used);
      if (error && error != http::error::need_more) co_return error;
      if (finished()) co_return boost::system::error_code();
      if (!error && used != 0) continue;
    }
    const std::size_t room = std::min(read_piece, buffer.max_size() - buffer.size());
    if (room == 0) co_return make_error_code(http::error::buffer_overflow);
    auto space = buffer.prepare(room);
    auto [error, got] = co_await stream.async_read_some(space, boost::asio::as_tuple(boost::asio::use_awaitable));
    buffer.commit(got);
    if (error == boost::asio::error::eof) {
      if (!parser.got_some()) co_return make_error_code(http::error::end_of_stream);
      boost::system::error_code at_end;
      parser.put_eof(at_end);
      if (at_end) co_return at_end;
      if (finished()) co_return boost::system::error_code();
      co_return make_error_code(http::error::partial_message);
    }
    if (error) co_return error;
  }
}

}  // namespace vesk::base
