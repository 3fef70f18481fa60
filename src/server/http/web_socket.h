#pragma once
// The server side of an accepted WebSocket, as the socket routes hand it to
// a session. Its executor is the connection's own strand.

#include <cstddef>
#include <string>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/stream_fwd.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace vesk::server {

// The upgraded connection under a WebSocket. A client may send its first
// frames in the same packet as the upgrade request; the HTTP reader has
// already taken those bytes, so they are kept here and read before anything
// new from the socket.
class UpgradedSocket {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  using next_layer_type = boost::asio::ip::tcp::socket;

  explicit UpgradedSocket(boost::asio::ip::tcp::socket socket, std::string early_bytes = {})
      : socket_(std::move(socket)), early_(std::move(early_bytes)) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  next_layer_type& next_layer() noexcept { return socket_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    auto initiation = [this](auto handler, const MutableBuffers& into) {
      if (taken_ == early_.size()) {
        socket_.async_read_some(into, std::move(handler));
        return;
      }
      const std::size_t n = boost::asio::buffer_copy(into, boost::asio::buffer(early_) + taken_);
      taken_ += n;
      if (taken_ == early_.size()) {
        std::string().swap(early_);  // their memory goes once they are read
        taken_ = 0;
      }
      auto executor = boost::asio::get_associated_executor(handler, socket_.get_executor());
      boost::asio::post(executor, [handler = std::move(handler), n]() mutable {
        std::move(handler)(boost::system::error_code(), n);
      });
    };
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        std::move(initiation), token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return socket_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  boost::asio::ip::tcp::socket socket_;
  std::string early_;
  std::size_t taken_ = 0;
};

// The closing handshake ends on the TCP socket underneath.
inline void teardown(boost::beast::role_type role, UpgradedSocket& socket, boost::system::error_code& error) {
  boost::beast::websocket::teardown(role, socket.next_layer(), error);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, UpgradedSocket& socket, Handler&& handler) {
  boost::beast::websocket::async_teardown(role, socket.next_layer(), std::forward<Handler>(handler));
}

using WebSocket = boost::beast::websocket::stream<UpgradedSocket>;

}  // namespace vesk::server
