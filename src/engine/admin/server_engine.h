#pragma once
// The guard of the server tools: an open connection to a server, not an
// SQLite file.

#include <cstdint>

#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// Kind Lost with the session's own text ("That connection is closed", "The
// connection to the database was lost") when the handle has no usable open
// session; kind Other "SQLite files have no sessions or roles." for SQLite.
core::Result<void> require_server_engine(const EngineState& engine, std::uint64_t handle);

// The Lost error of a handle without a usable open session.
core::VeskError unavailable_session_error(const EngineState& engine, std::uint64_t handle);

}  // namespace vesk::engine
