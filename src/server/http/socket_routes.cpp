/*
 * Decides whether a request may become a WebSocket and then runs the session on it. Both routes
 * share one chain of checks and differ only in the token they expect; a response means refusal, an
 * empty optional means go on. `accept_socket` repeats none of the Origin or token checks, so it
 * must be called only after the route has returned no refusal. It sets the stream's limits,
 * answers the handshake and hands the stream to the session of the given kind.
 */
#include "server/http/socket_routes.h"

#include <algorithm>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "server/http/socket_checks.h"
#include "server/mcp/agent_socket_session.h"
#include "server/session/ui_session.h"

namespace vesk::server {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

bool equals_ignoring_case(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

// Connection is a comma-separated list, so "keep-alive, Upgrade" must match too; comparing the
// whole value would refuse it.
bool lists_upgrade(std::string_view connection) {
  const http::token_list tokens(connection);
  return std::any_of(tokens.begin(), tokens.end(), [](auto token) { return equals_ignoring_case(token, "upgrade"); });
}

// A byte from 0x80 up fails whether `char` is signed (negative, so below 0x20) or unsigned (above
// 0x7E).
bool visible_ascii_or_tab(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// Stops at the first failing check, so the client is told of one problem at a time. The order also
// protects the code: each header is tested against `end()` before its value is read.
std::optional<HttpResponse> upgrade_refusal(const HttpRequest& request) {
  if (request.method() != http::verb::get) {
    return text_response(http::status::method_not_allowed, "Request method must be `GET`");
  }
  const auto connection = request.find(http::field::connection);
  if (connection == request.end() || !lists_upgrade(connection->value())) {
    return text_response(http::status::bad_request, "Connection header did not include 'upgrade'");
  }
  const auto upgrade = request.find(http::field::upgrade);
  if (upgrade == request.end() || !equals_ignoring_case(upgrade->value(), "websocket")) {
    return text_response(http::status::bad_request, "`Upgrade` header did not include 'websocket'");
  }
  const auto key = request.find(http::field::sec_websocket_key);
  if (key == request.end()) {
    return text_response(http::status::bad_request, "`Sec-WebSocket-Key` header missing");
  }
  if (!websocket_key_well_formed(key->value())) {
    return text_response(http::status::bad_request, "`Sec-WebSocket-Key` header is not 16 bytes in base64");
  }
  const auto version = request.find(http::field::sec_websocket_version);
  if (version == request.end() || version->value() != "13") {
    return text_response(http::status::bad_request, "`Sec-WebSocket-Version` header did not include '13'");
  }
  return std::nullopt;
}

// The query is parsed first, so a repeated token gives 400 even when the request is no upgrade. A
// missing token is not a parse error: it passes through here as an empty optional and ends as 401
// in the last check.
std::optional<HttpResponse> socket_route(std::string_view expected_token, std::string_view query,
                                         const HttpRequest& request) {
  auto parsed = read_socket_query(query);
  if (!parsed) {
    return text_response(http::status::bad_request, "Failed to deserialize query string: " + parsed.error());
  }
  if (auto refusal = upgrade_refusal(request)) return refusal;
  // A request without an Origin header skips this check and depends on its token alone; browsers
  // send the header with a WebSocket handshake.
  if (const auto origin = request.find(http::field::origin); origin != request.end()) {
    if (!visible_ascii_or_tab(origin->value()) || !origin_allowed(origin->value())) {
      return empty_response(http::status::forbidden);
    }
  }
  if (!token_matches(parsed->token, expected_token)) return empty_response(http::status::unauthorized);
  return std::nullopt;
}

}  // namespace

std::optional<HttpResponse> ws_route(const ServerState& state, std::string_view query, const HttpRequest& request) {
  return socket_route(state.web_token, query, request);
}

std::optional<HttpResponse> agent_ws_route(const ServerState& state, std::string_view query,
                                           const HttpRequest& request) {
  return socket_route(state.agent_token, query, request);
}

// The parameters are taken by value because the coroutine outlives the call expression: its frame
// must own the request and the state while the handshake and the session are suspended.
base::Async<void> accept_socket(boost::asio::ip::tcp::socket socket, std::string early_bytes, HttpRequest request,
                                SocketKind kind, ServerState state, std::chrono::milliseconds silence_limit) {
  WebSocket stream(std::move(socket), std::move(early_bytes));
  stream.read_message_max(kind == SocketKind::Ui ? ui_socket_max_message : agent_socket_max_message);
  // A front end may wait quietly for a long time on a long query: silence is
  // answered with pings, and only a peer that answers nothing is cut.
  websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  // Beast sends its ping once half of this time has passed in silence, so with a limit of 60 s a
  // quiet peer is pinged after 30 s and has the rest to answer.
  timeouts.idle_timeout = silence_limit;
  timeouts.keep_alive_pings = true;
  stream.set_option(timeouts);
  // The engine's events are followed from before the handshake ends: a peer
  // that sees its socket open is told of everything that happens after.
  std::optional<UiEventSources> sources;
  // This must stay ahead of the handshake and of the move of `state` below. Without an engine
  // `sources` stays empty, and the UI session is started all the same.
  if (kind == SocketKind::Ui && state.engine) sources = subscribe_ui_events(*state.engine);
  auto [error] = co_await stream.async_accept(request, boost::asio::as_tuple(boost::asio::use_awaitable));
  // Returning destroys the stream and any subscription made above, so a failed handshake leaves
  // nothing behind.
  if (error) co_return;
  if (kind == SocketKind::Ui) {
    auto session = run_ui_session(std::move(stream), std::move(state), ui_dispatcher(), std::move(sources));
    co_await std::move(session);
  } else {
    co_await run_agent_session(std::move(stream), std::move(state.engine));
  }
}

}  // namespace vesk::server
