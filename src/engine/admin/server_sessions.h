#pragma once
// The sessions of a PostgreSQL or MySQL server, and which of them are this
// application's own: every list is asked four times per core handle at
// once, so the worker answers on as many of its server sessions as it can,
// and each answer marks the session that ran it.

#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/async/async.h"
#include "core/admin/server_session.h"
#include "core/bridge/core_request.h"
#include "core/error/vesk_error.h"
#include "engine/catalog_views/catalog_view.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

struct ServerSessionList {
  std::vector<core::ServerSession> rows;  // as the connection's own handle listed them
  std::set<std::string> own_ids;          // sessions that ran a list
  // False when every list through the separate unlock handle failed.
  bool own_ids_complete = true;
};

// The job was stopped, by its owner or by its deadline.
struct SessionReadStopped {
  bool deadline_passed = false;
};

using SessionRead = std::variant<ServerSessionList, SessionReadStopped, core::VeskError>;

// Sends `request` under a fresh worker request id recorded under the job, so
// stopping the job cancels it.
core::CoreReplyReceiver send_tracked_worker_request(const EngineState& engine, const JobHandle& job,
                                                    core::CoreRequest request);

// Lists through the handle and, when edits go through a separate unlock
// handle, through that one too.
base::Async<SessionRead> read_server_sessions(EngineContext engine, const AdminJob& job, std::uint64_t handle);

// The server's sessions as a "processes" job, the application's own marked
// `own`.
base::Async<core::Result<std::vector<core::ServerSession>>> load_server_processes(EngineContext engine,
                                                                                  std::uint64_t handle);

}  // namespace vesk::engine
