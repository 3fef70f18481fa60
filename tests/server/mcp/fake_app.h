#pragma once
// A stand-in for the app's "/agent" route: a WebSocket server on loopback
// that writes "mcp.json" naming this process, records every handshake and
// frame, and answers each frame as the test's script says.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/url/parse.hpp>

#include "base/json/parse.h"
#include "support/files.h"

namespace vesk::test {

// What the app does with one frame it read.
struct AppAnswer {
  std::vector<std::string> frames;  // sent in order
  bool close = false;               // then a Close frame
  bool drop = false;                // then the TCP connection is cut
};

class FakeApp {
 public:
  // Given the frame's text and its request id (0 when it has none).
  using Script = std::function<AppAnswer(const std::string& text, std::uint64_t id)>;

  // Answers every request with {"id":N,"ok":true,"result":{"text":"app: <method>","isError":false}}.
  static AppAnswer answer_all(const std::string& text, std::uint64_t id) {
    const auto request = base::json::parse(text);
    std::string method = "?";
    if (request && request->if_object() && request->if_object()->find("method")) {
      method = std::string(request->if_object()->find("method")->as_string());
    }
    return AppAnswer{{R"({"id":)" + std::to_string(id) + R"(,"ok":true,"result":{"text":"app: )" + method +
                      R"(","isError":false}})"}};
  }

  FakeApp(std::string token, Script script, bool handshake = true)
      : token_(std::move(token)), script_(std::move(script)), handshake_(handshake) {
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.bind({boost::asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accepting_ = std::thread([this] { accept_loop(); });
  }

  // The acceptor and the sockets are only shut down while their threads run
  // (which wakes their blocking calls); they close once those threads ended.
  // The accepting thread ends first, so no session starts after the sweep.
  // A session may close its own socket meanwhile, so each is shut down
  // through a duplicate of its descriptor, never through the socket object
  // its thread is using.
  ~FakeApp() {
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    if (accepting_.joinable()) accepting_.join();
    for (const int watch : watches_) ::shutdown(watch, SHUT_RDWR);
    for (auto& thread : sessions_) thread.join();
    for (const int watch : watches_) ::close(watch);
  }

  std::uint16_t port() const { return port_; }

  // Writes "mcp.json" in `data_dir` naming this process and this port.
  void announce(const std::filesystem::path& data_dir, std::optional<std::uint16_t> port = std::nullopt) const {
    write_file(data_dir / "mcp.json", "{\n  \"port\": " + std::to_string(port.value_or(port_)) + ",\n  \"token\": \"" +
                                          escaped_token() + "\",\n  \"pid\": " + std::to_string(::getpid()) +
                                          ",\n  \"version\": \"0.3.0\"\n}");
  }

  struct Handshake {
    std::string target;
    std::string token;  // the decoded query value
    std::map<std::string, std::string> headers;
  };

  std::vector<Handshake> handshakes() const {
    std::lock_guard lock(mutex_);
    return handshakes_;
  }
  std::vector<std::string> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  int connections() const { return connections_; }

 private:
  std::string escaped_token() const {
    std::string out;
    for (char c : token_) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  }

  void accept_loop() {
    while (!stopping_) {
      boost::system::error_code error;
      auto socket = std::make_shared<boost::asio::ip::tcp::socket>(context_);
      acceptor_.accept(*socket, error);
      if (error) return;
      ++connections_;
      std::lock_guard lock(mutex_);
      sockets_.push_back(socket);
      // Held open until the app goes, so a shutdown never meets a reused descriptor.
      if (const int watch = ::dup(socket->native_handle()); watch >= 0) watches_.push_back(watch);
      sessions_.emplace_back([this, socket] { serve(*socket); });
    }
  }

  void serve(boost::asio::ip::tcp::socket& socket) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    boost::system::error_code error;
    beast::flat_buffer buffer;
    if (!handshake_) {
      // Accepts the connection and never answers its handshake.
      char byte = 0;
      while (!error) socket.read_some(boost::asio::buffer(&byte, 1), error);
      return;
    }
    http::request<http::string_body> request;
    http::read(socket, buffer, request, error);
    if (error) return;
    Handshake seen;
    seen.target = std::string(request.target());
    for (const auto& field : request) seen.headers[std::string(field.name_string())] = std::string(field.value());
    if (auto url = boost::urls::parse_origin_form(seen.target)) {
      auto found = url->params().find("token");
      if (found != url->params().end()) seen.token = (*found).value;
    }
    {
      std::lock_guard lock(mutex_);
      handshakes_.push_back(seen);
    }
    if (seen.token != token_) {
      http::response<http::string_body> refused{http::status::unauthorized, request.version()};
      refused.prepare_payload();
      http::write(socket, refused, error);
      return;
    }
    beast::websocket::stream<boost::asio::ip::tcp::socket&> ws(socket);
    ws.accept(request, error);
    if (error) return;
    for (;;) {
      buffer.clear();
      ws.read(buffer, error);
      if (error) return;
      const std::string text = beast::buffers_to_string(buffer.data());
      std::uint64_t id = 0;
      if (auto parsed = base::json::parse(text); parsed && parsed->if_object()) {
        if (const auto* value = parsed->if_object()->find("id"); value && value->is_number()) {
          id = std::stoull(std::string(value->number_text()));
        }
      }
      {
        std::lock_guard lock(mutex_);
        frames_.push_back(text);
      }
      const AppAnswer answer = script_(text, id);
      ws.text(true);
      for (const auto& frame : answer.frames) ws.write(boost::asio::buffer(frame), error);
      if (answer.close) {
        ws.close(beast::websocket::close_code::normal, error);
        return;
      }
      if (answer.drop) {
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
        return;
      }
    }
  }

  std::string token_;
  Script script_;
  bool handshake_ = true;
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_{context_};
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread accepting_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> sockets_;
  std::vector<int> watches_;  // a duplicate descriptor of each socket
  std::vector<std::thread> sessions_;
  std::vector<Handshake> handshakes_;
  std::vector<std::string> frames_;
};

}  // namespace vesk::test
