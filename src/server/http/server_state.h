#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/state/engine_state.h"

namespace vesk::server {

// The request dispatcher's state for the whole server
// (server/dispatch/dispatcher_state.h), carried by the UI sessions to their
// request tasks.
struct DispatcherState;

// What the router gives every route. A request works on its own copy: the
// tokens are copied, everything else is a shared handle.
struct ServerState {
  std::string web_token;    // the token "/ws" accepts
  std::string agent_token;  // the token "/agent" accepts; never the web token
  std::uint32_t dispatch_count = 1000;
  std::chrono::nanoseconds session_time = std::chrono::seconds(30);
  engine::EngineContext engine;
  std::shared_ptr<DispatcherState> shared_map;  // the dispatcher state
};

}  // namespace vesk::server
