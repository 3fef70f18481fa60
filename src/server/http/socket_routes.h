#pragma once
// "/ws" for the app's front end and "/agent" for the MCP server: both check
// that the request is a WebSocket upgrade, then its Origin (403), then its
// token (401), in that order, and hand the accepted socket to the route's
// session.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "base/async/async.h"
#include "server/http/http_message.h"
#include "server/http/server_state.h"
#include "server/mcp/agent_message_limit.h"

namespace vesk::server {

enum class SocketKind { Ui, Agent };

// The largest message each route's session reads ("/agent"'s is
// `agent_socket_max_message`).
inline constexpr std::size_t ui_socket_max_message = 1024 * 1024;

// The refusal of a socket request, or none when it may be accepted.
// `query` is the request URI's query, without "?".
std::optional<HttpResponse> ws_route(const ServerState& state, std::string_view query, const HttpRequest& request);
std::optional<HttpResponse> agent_ws_route(const ServerState& state, std::string_view query,
                                           const HttpRequest& request);

// Answers the upgrade of an accepted request and runs the route's session on
// the socket until it ends. `early_bytes` are what the client sent after the
// request before the answer (its first frames); the session reads them
// first. A socket silent for `silence_limit`, pings unanswered, is cut. A
// failed handshake ends quietly.
base::Async<void> accept_socket(boost::asio::ip::tcp::socket socket, std::string early_bytes, HttpRequest request,
                                SocketKind kind, ServerState state, std::chrono::milliseconds silence_limit);

}  // namespace vesk::server
