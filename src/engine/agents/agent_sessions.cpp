/*
 * Moves agent sessions from live to ended in the hub and closes the SQL sessions they own. Changes
 * to the sets are made under session_mutex, while closing connections and sending events wait
 * until it is released.
 */
#include "engine/agents/agent_sessions.h"

#include <vector>

#include "engine/agents/agent_hub.h"
#include "engine/agents/agent_running.h"
#include "engine/agents/approvals.h"
#include "engine/runs/kept_results.h"
#include "engine/sessions/tab_session_watcher.h"

namespace vesk::engine {

std::uint64_t connected_agent_count(AgentHub& hub) {
  std::lock_guard guard(hub.session_mutex);
  return hub.live.size();
}

SessionCheck check_agent_session(AgentHub& hub, std::string_view session_id) {
  std::optional<std::uint64_t> announce;
  {
    std::lock_guard guard(hub.session_mutex);
    if (hub.ended.contains(session_id)) return SessionCheck::Ended;
    // Only the insert that really adds the id announces a count, so later calls of the same
    // session send nothing.
    if (hub.live.emplace(session_id).second) announce = hub.live.size();
  }
  if (announce) hub.events.send(agent_event::Sessions{*announce});
  return SessionCheck::Live;
}

void release_agent_sql_session(const EngineContext& engine, std::string_view session_id, std::uint64_t sql_session) {
  {
    std::lock_guard guard(engine->agents->session_mutex);
    if (auto found = engine->agents->one_off.find(session_id); found != engine->agents->one_off.end()) {
      found->second.erase(sql_session);
    }
  }
  // Runs whether or not the number was still in the set.
  close_sessions_on_connection(engine, sql_session);
}

base::Async<void> end_agent_session(EngineContext engine, std::string session_id) {
  close_session_requests(engine, session_id);

  AgentHub& hub = *engine->agents;
  std::vector<std::uint64_t> numbers;
  std::uint64_t live = 0;
  {
    std::lock_guard guard(hub.session_mutex);
    // Marking and collecting share one lock. Code that hands out SQL session numbers tests ended
    // under the same mutex, so no number can be added after this sweep.
    hub.ended.insert(session_id);
    if (auto found = hub.live.find(session_id); found != hub.live.end()) hub.live.erase(found);
    // The key is a pair of session and connection, so one agent session can hold several entries
    // here.
    for (auto it = hub.held.begin(); it != hub.held.end();) {
      if (it->first.first == session_id) {
        numbers.push_back(it->second.sql_session);
        it = hub.held.erase(it);
      } else {
        ++it;
      }
    }
    if (auto found = hub.one_off.find(session_id); found != hub.one_off.end()) {
      numbers.insert(numbers.end(), found->second.begin(), found->second.end());
      hub.one_off.erase(found);
    }
    live = hub.live.size();
  }
  // The runs of the session stop on the server, also those whose calls were
  // dropped and those not on a session number (a script run as one
  // transaction).
  stop_statements_of_session(engine, session_id);
  for (std::uint64_t number : numbers) close_sessions_on_connection(engine, number);
  if (engine->kept_results) end_kept_results_of(*engine->kept_results, session_id);
  hub.events.send(agent_event::Sessions{live});
  co_return;
}

}  // namespace vesk::engine
