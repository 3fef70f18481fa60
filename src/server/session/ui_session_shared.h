#pragma once
// What a UI session shares with all its request tasks (the dispatcher's
// session context). The session only creates it and hands it on; its use
// belongs to the request dispatcher.

#include <chrono>
#include <memory>

#include "engine/state/engine_state.h"
#include "server/dispatch/dispatcher_state.h"
#include "server/dispatch/shown_structures.h"
#include "server/dispatch/table_view_slots.h"
#include "server/http/server_state.h"

namespace vesk::server {

struct UiSessionShared {
  TableViewSlots session_map;  // the session's table-view slots; empty at start
  ShownStructures shown_structures;  // the column lists the session was sent
  engine::EngineContext engine;
  std::shared_ptr<DispatcherState> server_map;  // the server's one dispatcher state
  std::chrono::nanoseconds session_time;        // how long a connect waits for one already under way
};

}  // namespace vesk::server
