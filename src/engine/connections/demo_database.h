#pragma once
// The ready-made SQLite shop the owner can open to try the client: created in
// the data folder's "demo" folder the first time, brought up to date after,
// with one saved connection pointing at it.

#include "core/error/vesk_error.h"
#include "engine/connections/saved_connection.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

struct DemoDatabase {
  SavedConnection connection;
  bool created = false;  // this call stored the connection
};

// Blocking; one caller at a time in the process. All schema work runs in one
// immediate transaction, so the file is never left half made; a file made by
// a newer version is refused untouched.
core::Result<DemoDatabase> open_demo_database(const EngineState& engine);

}  // namespace vesk::engine
