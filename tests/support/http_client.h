#pragma once
// A small blocking HTTP and WebSocket client on Boost.Beast for black-box
// tests of the local server. Every read and write gives up after a few
// seconds, so a server that hangs fails the test instead of stalling it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  int status = 0;
  HeaderList headers;  // in the order received
  std::string body;

  // The first value of the header, case ignored in its name.
  std::optional<std::string> header(std::string_view name) const;
};

// Sends one request to 127.0.0.1:port. `target` goes out as given, so paths
// that a browser would clean up reach the server unchanged. A HEAD reply is
// read without a body.
HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& target,
                       const HeaderList& headers = {});

struct SocketAttempt {
  int status = 0;  // 101 when the upgrade was accepted
  std::string body;
};

// Asks for a WebSocket on 127.0.0.1:port with `target`, sending `origin` when
// given, and drops the connection after the answer.
SocketAttempt open_web_socket(std::uint16_t port, const std::string& target,
                              const std::optional<std::string>& origin = std::nullopt);

}  // namespace vesk::test
