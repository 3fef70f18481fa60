/*
 * Decides what answers each HTTP request. Router::route splits the target, tries the two socket
 * paths, then /health, and leaves the rest to the web folder, so a file at one of those paths is
 * not served. Its answer holds either a response, with a file span where the static handler gives
 * one, or a socket kind beside a blank response when the socket route did not refuse. build_router
 * makes the shared const router and the state that its requests read.
 */
#include "server/http/router.h"

#include <boost/url/parse.hpp>

#include "server/dispatch/dispatcher_state.h"
#include "server/http/static_handler.h"

namespace vesk::server {

namespace {

namespace http = boost::beast::http;

struct Target {
  std::string path;  // still percent-encoded
  std::string query;
};

// The path and query of a request target. The origin form is split as it
// stands, so a path like "//etc/passwd" stays a path and reaches the static
// rules, which refuse it; the absolute form is parsed.
std::optional<Target> split_target(std::string_view target) {
  if (target.starts_with("/")) {
    // Whichever mark comes first ends the path: "/a?x=1#f" gives "/a" and "x=1", while "/a#f?x"
    // has no query because the "?" lies inside the fragment.
    const auto end = target.find_first_of("?#");
    Target split{std::string(target.substr(0, end)), {}};
    if (end != std::string_view::npos && target[end] == '?') {
      const auto query = target.substr(end + 1);
      split.query = std::string(query.substr(0, query.find('#')));
    }
    return split;
  }
  const auto uri = boost::urls::parse_absolute_uri(target);
  if (!uri) return std::nullopt;
  return Target{std::string(uri->encoded_path()), std::string(uri->encoded_query())};
}

HttpResponse health_route() { return text_response(http::status::ok, "ok"); }

HttpResponse method_not_allowed() {
  HttpResponse response = empty_response(http::status::method_not_allowed);
  // HTTP requires a 405 answer to name the allowed methods.
  response.set(http::field::allow, "GET,HEAD");
  return response;
}

}  // namespace

Router::Router(ServerState state, std::optional<std::filesystem::path> web_folder) : state_(std::move(state)) {
  if (web_folder) {
    // The error code form keeps a missing folder from throwing out of the constructor; the path is
    // then kept as given, so requests still reach the static handler.
    std::error_code ec;
    auto canonical = std::filesystem::canonical(*web_folder, ec);
    web_folder_ = std::make_shared<const std::filesystem::path>(ec ? *web_folder : canonical);
  }
}

base::Async<RouteAnswer> Router::route(const HttpRequest& request) const {
  auto target = split_target(request.target());
  if (!target) co_return RouteAnswer{empty_response(http::status::bad_request), std::nullopt, std::nullopt};
  const std::string path = target->path.empty() ? std::string("/") : std::move(target->path);
  const http::verb method = request.method();
  const bool get_or_head = method == http::verb::get || method == http::verb::head;

  // Paths are compared while still percent-encoded, so "/%77s" is not taken for "/ws" and goes on
  // to the static files.
  const bool ws = path == "/ws";
  if (ws || path == "/agent") {
    if (!get_or_head) co_return RouteAnswer{method_not_allowed(), std::nullopt, std::nullopt};
    const std::string_view query = target->query;
    auto refusal = ws ? ws_route(state_, query, request) : agent_ws_route(state_, query, request);
    if (refusal) co_return RouteAnswer{std::move(*refusal), std::nullopt, std::nullopt};
    co_return RouteAnswer{HttpResponse(), std::nullopt, ws ? SocketKind::Ui : SocketKind::Agent};
  }
  if (path == "/health") {
    co_return RouteAnswer{get_or_head ? health_route() : method_not_allowed(), std::nullopt, std::nullopt};
  }
  // Without a web folder, every path that is left gets 404, whatever its method.
  if (!web_folder_) co_return RouteAnswer{empty_response(http::status::not_found), std::nullopt, std::nullopt};
  // Awaited apart from the record it goes into: g++ 12 miscompiles a
  // co_await inside a braced initializer.
  FileAnswer file = co_await serve_static_file(web_folder_, request, path);
  co_return RouteAnswer{std::move(file.response), std::move(file.body), std::nullopt};
}

std::shared_ptr<const Router> build_router(engine::EngineContext engine, std::string web_token,
                                           std::string agent_token, std::uint32_t dispatch_count,
                                           std::optional<std::filesystem::path> web_folder,
                                           std::chrono::nanoseconds session_time) {
  // The fields are filled by position. Both tokens are strings, so swapping them would still
  // compile.
  ServerState state{std::move(web_token), std::move(agent_token), dispatch_count, session_time, std::move(engine),
                    std::make_shared<DispatcherState>()};
  return std::make_shared<const Router>(std::move(state), std::move(web_folder));
}

}  // namespace vesk::server
