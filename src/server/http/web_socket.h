#pragma once
// The server side of an accepted WebSocket, as the socket routes hand it to
// a session. Its executor is the connection's own strand.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream_fwd.hpp>

namespace vesk::server {

using WebSocket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

}  // namespace vesk::server
