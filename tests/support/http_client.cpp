#include "support/http_client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <stdexcept>

namespace vesk::test {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

tcp::socket connect_local(asio::io_context& io, std::uint16_t port) {
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  const timeval limit{10, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return socket;
}

// Makes owned strings, because the views a field hands out point into a message that dies when the
// caller returns.
template <class Fields>
HeaderList header_list(const Fields& fields) {
  HeaderList list;
  for (const auto& field : fields) list.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return list;
}

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (beast::iequals(key, name)) return value;
  }
  return std::nullopt;
}

HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& target,
                       const HeaderList& headers) {
  asio::io_context io;
  tcp::socket socket = connect_local(io, port);
  http::request<http::empty_body> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // insert keeps fields of the same name side by side, so a test can send a header twice; set
  // would replace the earlier one.
  for (const auto& [name, value] : headers) request.insert(name, value);
  http::write(socket, request);

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A body over 64 MiB (67,108,864 bytes) makes the read below throw.
  parser.body_limit(64 * 1024 * 1024);
  // A HEAD reply may announce a Content-Length with no body after it; without the skip, the read
  // would wait for those bytes.
  if (method == "HEAD") parser.skip(true);
  http::read(socket, buffer, parser);
  const auto& response = parser.get();
  return HttpReply{static_cast<int>(response.result_int()), header_list(response), response.body()};
}

SocketAttempt open_web_socket(std::uint16_t port, const std::string& target, const std::optional<std::string>& origin) {
  asio::io_context io;
  websocket::stream<tcp::socket> stream(connect_local(io, port));
  // The decorator runs while handshake builds its request, so it has to be in place before that
  // call.
  stream.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
    if (origin) request.set(http::field::origin, *origin);
  }));
  websocket::response_type response;
  beast::error_code error;
  // A refusal such as 403 counts as a handshake error, yet its status is already in `response`.
  stream.handshake(response, "127.0.0.1:" + std::to_string(port), target, error);
  return SocketAttempt{static_cast<int>(response.result_int()), response.body()};
}

}  // namespace vesk::test
