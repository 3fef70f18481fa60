#pragma once
// The life of an agent session in the hub: its first call makes it live,
// its end moves it to ended for the rest of the process and ends every SQL
// session it owned.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/async/async.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

struct AgentHub;

enum class SessionCheck : std::uint8_t { Ended, Live };

// Refuses an ended session; otherwise makes it live and, on its first call,
// announces the new number of live sessions.
SessionCheck check_agent_session(AgentHub& hub, std::string_view session_id);

// Takes a one-off SQL session number out of the session's set (when it is
// there) and ends the SQL sessions it owns.
void release_agent_sql_session(const EngineContext& engine, std::string_view session_id, std::uint64_t sql_session);

// Closes the session's approvals, marks it ended, ends its SQL sessions and
// its kept results, and announces the number of live sessions.
base::Async<void> end_agent_session(EngineContext engine, std::string session_id);

}  // namespace vesk::engine
