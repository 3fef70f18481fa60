#pragma once
// What the agent hub keeps of the owner's approvals: the requests waiting
// for an answer with their answer slots, what the owner allowed for the
// rest of an agent session, the sessions whose approvals were closed, and
// the row-count estimates the owner asked for. Guarded by the hub's
// approval lock, which is held only for map and set changes.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/async/async_mutex.h"
#include "base/async/oneshot.h"
#include "engine/agents/agent_decision.h"
#include "engine/agents/agent_events.h"

namespace vesk::engine {

using ApprovalRequest = AgentApprovalRequest;

// Granted by "allowSession": later calls of the session on the connection
// that need the same kind run without asking, while the connection, its
// agent level, the database and its label are still what the owner saw
// (`scope`), and until the owner changes the level or the connection.
struct SessionApproval {
  std::string session_id;
  std::string connection_id;
  ApprovalKind kind = ApprovalKind::Write;
  std::string scope;
  friend auto operator<=>(const SessionApproval&, const SessionApproval&) = default;
};

// How many rows a pending write would touch, as the owner is shown it
// before answering; `words` says why there is no count.
struct ApprovalEstimate {
  bool unavailable = false;
  std::optional<std::uint64_t> rows;
  std::optional<std::string> table;
  std::optional<std::string> verb;
  bool capped = false;
  std::string words;
  friend bool operator==(const ApprovalEstimate&, const ApprovalEstimate&) = default;
};

// A request's estimate, filled at most once. The permit lets one caller at
// a time work it out; the others wait for it and take what it stored.
struct ApprovalEstimateSlot {
  base::AsyncMutex permit;
  std::mutex mutex;  // guards `estimate`
  std::optional<ApprovalEstimate> estimate;
};

// What an answer slot carries: the outcome's number (0 approved, 1 denied,
// 3 closed).
using ApprovalAnswerCode = std::uint8_t;

struct PendingApproval {
  ApprovalRequest request;
  base::OneshotSender<ApprovalAnswerCode> answer;
  std::size_t listed_bytes = 0;  // `pending_request_bytes`, measured once
};

struct ApprovalState {
  std::set<SessionApproval> session_approvals;
  // An id stays here for the life of the process.
  std::set<std::string, std::less<>> closed_sessions;
  std::map<std::uint64_t, std::shared_ptr<ApprovalEstimateSlot>> estimate_slots;
  // The first request gets id 1.
  std::uint64_t request_counter = 0;
  // By request id, ascending.
  std::map<std::uint64_t, PendingApproval> pending;
};

}  // namespace vesk::engine
