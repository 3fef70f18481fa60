#include "server/http/serving_task.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>

#include "base/async/sleep.h"
#include "base/async/task.h"
#include "base/net/http_read.h"
#include "base/runtime/run_blocking.h"

namespace vesk::server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// A file body goes out in pieces of this size: one piece per connection is
// all the memory a slow reader can pin.
constexpr std::size_t file_piece_size = 64 * 1024;

// One place among the open connections, given back when the connection's
// task ends, however it ends.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(std::shared_ptr<std::atomic<std::size_t>> open) : open_(std::move(open)) {
    open_->fetch_add(1);
  }
  ConnectionSlot(ConnectionSlot&&) noexcept = default;
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ~ConnectionSlot() {
    if (open_) open_->fetch_sub(1);
  }

 private:
  std::shared_ptr<std::atomic<std::size_t>> open_;
};

// The reply's Content-Length is the body's unless a handler set it (a file
// knows its size without holding its bytes); a HEAD, and an answer whose
// body follows from a file, get the header alone here.
base::Async<boost::system::error_code> write_answer(beast::tcp_stream& stream, HttpResponse response,
                                                    bool header_only) {
  if (!response.has_content_length()) response.content_length(response.body().size());
  if (header_only) {
    http::response<http::empty_body> header(std::move(response.base()));
    auto [error, written] = co_await http::async_write(stream, header, as_result);
    co_return error;
  }
  auto [error, written] = co_await http::async_write(stream, response, as_result);
  co_return error;
}

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
ssize_t read_piece(int fd, char* into, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, into + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Sends the span piece by piece, each read on the blocking pool. A file that
// shrank meanwhile cannot fill the length already announced: that is an
// error, and the connection ends.
base::Async<boost::system::error_code> send_file_span(beast::tcp_stream& stream, FileSpan span,
                                                      std::chrono::milliseconds piece_limit) {
  // A read still running on the pool when this task goes keeps the file and
  // the buffer alive until it returns.
  auto file = std::make_shared<base::UniqueFd>(std::move(span.file));
  auto piece = std::shared_ptr<char[]>(new char[file_piece_size]);
  std::uint64_t sent = 0;
  while (sent < span.length) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(file_piece_size, span.length - sent));
    const auto offset = static_cast<off_t>(span.offset + sent);
    auto read = [file, piece, size, offset] { return read_piece(file->get(), piece.get(), size, offset); };
    const ssize_t got = co_await base::run_blocking(std::move(read));
    if (got <= 0) co_return make_error_code(boost::system::errc::io_error);
    stream.expires_after(piece_limit);
    auto [error, written] =
        co_await asio::async_write(stream, asio::buffer(piece.get(), static_cast<std::size_t>(got)), as_result);
    if (error) co_return error;
    sent += static_cast<std::uint64_t>(got);
  }
  co_return boost::system::error_code();
}

bool peer_went_away(const boost::system::error_code& error) {
  return error == http::error::end_of_stream || error == asio::error::connection_reset || error == asio::error::eof;
}

// `slot` is only held: the frame gives the place back when it goes.
base::Async<void> serve_connection(tcp::socket socket, std::shared_ptr<const Router> router, HttpLimits limits,
                                   [[maybe_unused]] ConnectionSlot slot) {
  beast::tcp_stream stream(std::move(socket));
  // Bounded: a request whose framing never ends (an endless chunk line,
  // extension or trailer) fills it and ends its connection.
  beast::flat_buffer buffer(limits.header_bytes + limits.body_bytes);
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.header_bytes));
    parser.body_limit(limits.body_bytes);
    // Waiting for the next request counts: an idle keep-alive connection
    // and a request that never finishes both end at the limit.
    stream.expires_after(limits.request_time);
    auto read_error = co_await base::read_http_message(stream, buffer, parser, false);
    if (read_error) {
      // A timed-out stream is already closed; a peer that filled the
      // buffer is still sending and gets no answer.
      if (read_error != beast::error::timeout && read_error != http::error::buffer_overflow &&
          !peer_went_away(read_error)) {
        HttpResponse bad = empty_response(http::status::bad_request);
        bad.keep_alive(false);
        stream.expires_after(limits.request_time);
        co_await write_answer(stream, std::move(bad), false);
      }
      break;
    }
    stream.expires_never();
    HttpRequest request = parser.release();
    RouteAnswer answer = co_await router->route(request);
    if (answer.accepted_socket) {
      // Bytes the client sent after the request are its first frames.
      std::string early_bytes = beast::buffers_to_string(buffer.data());
      // Named first: g++ 12 mishandles temporaries inside a co_await expression.
      ServerState state = router->state();
      tcp::socket upgraded = stream.release_socket();
      co_await accept_socket(std::move(upgraded), std::move(early_bytes), std::move(request), *answer.accepted_socket,
                             std::move(state), limits.socket_silence);
      co_return;
    }
    const bool keep_alive = request.keep_alive();
    const bool head = request.method() == http::verb::head;
    answer.response.version(request.version());
    answer.response.keep_alive(keep_alive);
    const bool from_file = answer.file_body.has_value();
    stream.expires_after(limits.request_time);
    auto write_error = co_await write_answer(stream, std::move(answer.response), head || from_file);
    if (!write_error && from_file && !head) {
      write_error = co_await send_file_span(stream, std::move(*answer.file_body), limits.request_time);
    }
    if (write_error || !keep_alive) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// A connection over the cap gets its answer at once, without a task or a
// read, and is closed: the client learns it at once, and the listener keeps
// the descriptors that the server itself needs.
void refuse_over_cap(tcp::socket& socket) {
  static constexpr std::string_view busy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  [[maybe_unused]] const ssize_t sent =
      ::send(socket.native_handle(), busy.data(), busy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

// Failures that belong to one connection or pass by themselves: the
// listener goes on.
bool connection_failure(const boost::system::error_code& error) {
  return error == asio::error::connection_aborted || error == asio::error::connection_reset ||
         error == asio::error::connection_refused;
}

bool resource_shortage(const boost::system::error_code& error) {
  return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
         error == asio::error::no_memory || error.value() == ENFILE;
}

}  // namespace

base::Async<boost::system::error_code> run_serving_task(tcp::acceptor listener, std::shared_ptr<const Router> router,
                                                        HttpLimits limits) {
  // Sockets belong to the runtime's context, each on a strand of its own
  // (a socket session reads and writes at once), never to this task's strand.
  auto& context = static_cast<asio::io_context&>(asio::query(listener.get_executor(), asio::execution::context));
  auto open = std::make_shared<std::atomic<std::size_t>>(0);
  for (;;) {
    tcp::socket socket(asio::make_strand(context));
    auto [error] = co_await listener.async_accept(socket, as_result);
    if (error == asio::error::operation_aborted) co_return boost::system::error_code();
    if (error) {
      if (connection_failure(error)) continue;
      if (resource_shortage(error)) {
        // Descriptors free up as connections end; trying again at once would spin.
        co_await base::sleep_for(std::chrono::seconds(1));
        continue;
      }
      const std::string line = "vesk-server: serve failed: " + error.message() + "\n";
      std::fputs(line.c_str(), stderr);
      co_return error;
    }
    if (open->load() >= limits.max_connections) {
      refuse_over_cap(socket);
      continue;
    }
    socket.set_option(tcp::no_delay(true), error);
    // Connections are not waited for: they end with their peer, at their
    // time limits, or when the runtime shuts down.
    auto connection = serve_connection(std::move(socket), router, limits, ConnectionSlot(open));
    base::spawn(listener.get_executor(), std::move(connection));
  }
}

}  // namespace vesk::server
