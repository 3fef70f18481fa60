#pragma once
// A TCP forwarder from another loopback address to the test server, so a
// test can reach the server under a name its certificate does not carry.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace vesk::test {

class LoopbackForwarder {
 public:
  LoopbackForwarder(const std::string& listen_address, std::uint16_t target_port)
      : acceptor_(io_, {boost::asio::ip::make_address(listen_address), 0}), target_port_(target_port) {
    boost::asio::co_spawn(io_, accept_loop(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  LoopbackForwarder(const LoopbackForwarder&) = delete;
  LoopbackForwarder& operator=(const LoopbackForwarder&) = delete;
  ~LoopbackForwarder() {
    io_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  using Socket = boost::asio::ip::tcp::socket;

  static boost::asio::awaitable<void> copy(std::shared_ptr<Socket> from, std::shared_ptr<Socket> to) {
    std::array<char, 8192> buffer;
    boost::system::error_code error;
    for (;;) {
      const std::size_t got = co_await from->async_read_some(
          boost::asio::buffer(buffer), boost::asio::redirect_error(boost::asio::use_awaitable, error));
      if (error) break;
      co_await boost::asio::async_write(*to, boost::asio::buffer(buffer.data(), got),
                                        boost::asio::redirect_error(boost::asio::use_awaitable, error));
      if (error) break;
    }
    to->shutdown(Socket::shutdown_send, error);
  }

  boost::asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code error;
      auto local = std::make_shared<Socket>(
          co_await acceptor_.async_accept(boost::asio::redirect_error(boost::asio::use_awaitable, error)));
      if (error) co_return;
      auto remote = std::make_shared<Socket>(io_);
      remote->connect({boost::asio::ip::make_address("127.0.0.1"), target_port_}, error);
      if (error) continue;
      boost::asio::co_spawn(io_, copy(local, remote), boost::asio::detached);
      boost::asio::co_spawn(io_, copy(remote, local), boost::asio::detached);
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t target_port_;
  std::thread thread_;
};

}  // namespace vesk::test
