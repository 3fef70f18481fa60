#pragma once
// What the UI server answers: "/health", the two socket routes, and the web
// folder's files for every other path (404 without a web folder).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/async/async.h"
#include "engine/state/engine_state.h"
#include "server/http/http_message.h"
#include "server/http/server_state.h"
#include "server/http/socket_routes.h"

namespace vesk::server {

struct RouteAnswer {
  // The answer to write, unless the request is accepted as a socket.
  HttpResponse response;
  std::optional<FileSpan> file_body;  // a file's bytes, sent after the header
  std::optional<SocketKind> accepted_socket;
};

class Router {
 public:
  Router(ServerState state, std::optional<std::filesystem::path> web_folder);

  base::Async<RouteAnswer> route(const HttpRequest& request) const;

  // Each request works on its own copy.
  ServerState state() const { return state_; }

 private:
  ServerState state_;
  std::shared_ptr<const std::filesystem::path> web_folder_;
};

// Called once by start-up, before serving.
std::shared_ptr<const Router> build_router(engine::EngineContext engine, std::string web_token,
                                           std::string agent_token, std::uint32_t dispatch_count,
                                           std::optional<std::filesystem::path> web_folder,
                                           std::chrono::nanoseconds session_time);

}  // namespace vesk::server
