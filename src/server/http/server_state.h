#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/state/engine_state.h"

namespace vesk::server {

// One for the whole server, carried by the UI sessions to their request
// tasks; its keys and their use belong to the request path.
struct SharedRequestMap {
  std::mutex mutex;
  std::map<std::string, std::string> entries;
};

// What the router gives every route. A request works on its own copy: the
// tokens are copied, everything else is a shared handle.
struct ServerState {
  std::string web_token;    // the token "/ws" accepts
  std::string agent_token;  // the token "/agent" accepts; never the web token
  std::uint32_t dispatch_count = 1000;
  std::chrono::nanoseconds session_time = std::chrono::seconds(30);
  engine::EngineContext engine;
  std::shared_ptr<SharedRequestMap> shared_map;
};

}  // namespace vesk::server
