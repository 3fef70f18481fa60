#include "server/http/serving_task.h"

#include <cstdio>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "base/async/sleep.h"
#include "base/async/task.h"

namespace vesk::server {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// The reply's Content-Length is the body's unless a handler set it (a HEAD
// of a file knows the size without reading it); a HEAD gets the same
// header without the body.
base::Async<boost::system::error_code> write_answer(tcp::socket& socket, HttpResponse response, bool head) {
  if (!response.has_content_length()) response.content_length(response.body().size());
  if (head) {
    http::response<http::empty_body> header_only(std::move(response.base()));
    auto [error, written] = co_await http::async_write(socket, header_only, as_result);
    co_return error;
  }
  auto [error, written] = co_await http::async_write(socket, response, as_result);
  co_return error;
}

base::Async<void> serve_connection(tcp::socket socket, std::shared_ptr<const Router> router) {
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    auto [read_error, read] = co_await http::async_read(socket, buffer, parser, as_result);
    if (read_error) {
      if (read_error != http::error::end_of_stream && read_error != asio::error::connection_reset &&
          read_error != asio::error::eof) {
        HttpResponse bad = empty_response(http::status::bad_request);
        bad.keep_alive(false);
        co_await write_answer(socket, std::move(bad), false);
      }
      break;
    }
    HttpRequest request = parser.release();
    RouteAnswer answer = co_await router->route(request);
    if (answer.accepted_socket) {
      // Named first: g++ 12 mishandles temporaries inside a co_await expression.
      ServerState state = router->state();
      co_await accept_socket(std::move(socket), std::move(request), *answer.accepted_socket, std::move(state));
      co_return;
    }
    const bool keep_alive = request.keep_alive();
    const bool head = request.method() == http::verb::head;
    answer.response.version(request.version());
    answer.response.keep_alive(keep_alive);
    const auto write_error = co_await write_answer(socket, std::move(answer.response), head);
    if (write_error || !keep_alive) break;
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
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

base::Async<void> run_serving_task(tcp::acceptor listener, std::shared_ptr<const Router> router) {
  // Sockets belong to the runtime's context, each on a strand of its own
  // (a socket session reads and writes at once), never to this task's strand.
  auto& context = static_cast<asio::io_context&>(asio::query(listener.get_executor(), asio::execution::context));
  for (;;) {
    tcp::socket socket(asio::make_strand(context));
    auto [error] = co_await listener.async_accept(socket, as_result);
    if (error == asio::error::operation_aborted) co_return;
    if (error) {
      if (connection_failure(error)) continue;
      if (resource_shortage(error)) {
        // Descriptors free up as connections end; trying again at once would spin.
        co_await base::sleep_for(std::chrono::seconds(1));
        continue;
      }
      const std::string line = "vesk-server: serve failed: " + error.message() + "\n";
      std::fputs(line.c_str(), stderr);
      co_return;
    }
    socket.set_option(tcp::no_delay(true), error);
    // Connections are not waited for: they end with their peer, or when the
    // runtime shuts down.
    auto connection = serve_connection(std::move(socket), router);
    base::spawn(listener.get_executor(), std::move(connection));
  }
}

}  // namespace vesk::server
