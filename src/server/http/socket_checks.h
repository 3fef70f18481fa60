#pragma once
// The guards of the two socket routes: the query that carries the token,
// the Origin rule and the token comparison.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::server {

struct SocketQuery {
  std::optional<std::string> token;
};

// Reads the query string (without "?") as form pairs; only "token" is kept.
// A second "token" key fails with "duplicate field `token`".
std::expected<SocketQuery, std::string> read_socket_query(std::string_view query);

// Whether a browser page of this origin may open a socket: a file page, or
// an http(s) page served by this machine's loopback names.
bool origin_allowed(std::string_view origin);

// Whether a Sec-WebSocket-Key is what a client must send: 16 bytes in
// base64, 24 characters with the padding.
bool websocket_key_well_formed(std::string_view key);

// Compares in time that depends on the lengths only, never on where the
// texts differ. No token, or an empty expected token, never matches.
bool token_matches(const std::optional<std::string>& given, std::string_view expected);

}  // namespace vesk::server
