#pragma once
// What a UI session shares with all its request tasks. The session only
// creates it and hands it on; the keys of its map and their use belong to
// the request dispatcher.

#include <chrono>
#include <memory>

#include "engine/state/engine_state.h"
#include "server/http/server_state.h"

namespace vesk::server {

struct UiSessionShared {
  SharedRequestMap session_map;  // empty at start; one per session
  engine::EngineContext engine;
  std::shared_ptr<SharedRequestMap> server_map;  // the server's one map
  std::chrono::nanoseconds session_time;
};

}  // namespace vesk::server
