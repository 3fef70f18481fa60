#pragma once
// The agent part of the engine: which agent sessions are live or ended, the
// SQL sessions they own, and the broadcast every UI session listens to.
// Lock order: the hub's session lock, the approval lock and the kept
// results' lock are never held together, and none across a wait.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "base/async/broadcast.h"
#include "engine/agents/agent_events.h"
#include "engine/agents/approval_state.h"
#include "engine/runs/tab_session.h"

namespace vesk::engine {

// Orders one agent session's SQL calls on one connection; made by the SQL
// tools.
struct RunHold;

// A session's SQL session on one connection.
struct HeldSqlSession {
  std::shared_ptr<RunHold> hold;
  std::uint64_t sql_session = 0;
};

// An agent's run from its start until its call has read its end.
struct RunningAgentStatement {
  std::string session_id;
  std::string connection_id;
  // By access value: whether the run may go on at that access.
  std::array<bool, 6> goes_on_at{};
  // Stopped because the owner changed the connection's access.
  bool stopped_for_access = false;
};

struct AgentHub {
  static constexpr std::size_t event_capacity = 256;

  // Sending with no subscriber is not an error.
  base::BroadcastSender<AgentEvent> events = base::broadcast_channel<AgentEvent>(event_capacity).first;

  // The approval lock: taken before the store's lock, never after it.
  std::mutex approval_mutex;
  ApprovalState approvals;

  // The session lock. Guards everything below; held only for the set and
  // map updates.
  std::mutex session_mutex;
  std::set<std::string, std::less<>> live;
  // An id stays here for the life of the process.
  std::set<std::string, std::less<>> ended;
  // By (session id, connection id).
  std::map<std::pair<std::string, std::string>, HeldSqlSession> held;
  // By session id: the numbers of its one-off write sessions.
  std::map<std::string, std::set<std::uint64_t>, std::less<>> one_off;
  // By the run's job id.
  std::map<std::uint64_t, RunningAgentStatement> running;
  // Held while an agent's tab is counted and opened, so that calls side by
  // side never pass the bound together. Taken before the workspace lock.
  std::mutex tab_mutex;
  // The tabs agents opened; those the owner closed go at the next count.
  std::set<std::uint64_t> opened_tabs;

  // Starts above every workspace tab id, so an agent never shares or resets
  // a tab's SQL session.
  std::uint64_t next_sql_session = first_agent_session_number;

  // A fresh SQL session number. Session lock held.
  std::uint64_t take_sql_session_number() { return next_sql_session++; }
};

// The number of live agent sessions.
std::uint64_t connected_agent_count(AgentHub& hub);

}  // namespace vesk::engine
