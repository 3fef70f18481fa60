#pragma once
// Tool calls while the app is closed: this process opens the app's state
// database and builds the app's engine itself, keeps it between calls, and
// gives it up when the app is found again.

#include <string>

#include "base/async/async.h"
#include "engine/agents/agent_session.h"
#include "engine/state/engine_state.h"
#include "server/mcp/call_route.h"
#include "server/mcp/relay_link.h"
#include "server/mcp/relay_state.h"

namespace vesk::server {

inline constexpr std::string_view not_set_up_text = "VESK has not been set up on this Mac yet. Open VESK once.";
inline constexpr std::string_view cannot_open_prefix = "VESK is closed, and its data could not be opened here: ";

// The held engine (under a new session id when a call was abandoned), or a
// new one built on `fields.data_dir`. "vesk.db" is never created here.
base::Async<CallRoute> enter_local_mode(RelayFields& fields);

// Ends the agent session and closes every connection of the engine (the
// app's last session is left as the app recorded it).
base::Async<void> end_local_engine(engine::EngineContext engine, std::string session_id);

// Sets `started` when an in-process run begins a write.
engine::WriteStartedNotice started_callback(StartedFlag started);

}  // namespace vesk::server
