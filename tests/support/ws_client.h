#pragma once
// A small blocking WebSocket client on Boost.Beast for tests of the UI
// socket. Reads give up after a minute (the socket's receive limit), so a
// server that never answers fails the test instead of stalling it, while a
// server slowed by a loaded machine still gets its answer through.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::test {

class WsClient {
 public:
  // Connects to 127.0.0.1:port and asks for `target`; throws when the
  // upgrade is refused.
  WsClient(std::uint16_t port, const std::string& target);
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  void send_text(std::string_view text);
  void send_binary(std::string_view bytes);
  void ping();

  // The next text message; none when the connection ended, failed or
  // stayed silent past the receive limit. The tunnel list that every UI
  // session pushes on its own (at its start and on each change) is passed
  // over unless `keep_tunnel_lists` was called.
  std::optional<std::string> read_text();
  void keep_tunnel_lists() noexcept { keep_tunnel_lists_ = true; }

  // Stays silent, answering the server's pings, until `pings` of them have
  // come; then sends `text` and gives the next text message (none when the
  // connection ended or `limit` passed first).
  std::optional<std::string> send_after_pings(std::string_view text, int pings, int limit_seconds = 10);

  // Sends a Close and waits for the server's.
  void close();

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool keep_tunnel_lists_ = false;
};

}  // namespace vesk::test
