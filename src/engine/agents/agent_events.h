#pragma once
// The events of the agent hub's broadcast, which every UI session writes as
// "agent.*", with the records they carry.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/connections/environment.h"
#include "engine/store/agent_rows.h"

namespace vesk::engine {

// What is risky about a statement waiting for approval: a change without a
// row bound on a table, a command that destroys its target, or a command
// whose effect cannot be told.
struct AgentDanger {
  enum class Kind : std::uint8_t { Unbounded, Destructive, Opaque };
  Kind kind = Kind::Opaque;
  std::string command;
  std::string subject;  // the table or target; empty for Opaque
};

struct AgentApprovalRequest {
  std::uint64_t id = 0;
  std::string session_id;
  std::string client;
  std::string connection_id;
  std::string connection_name;
  // The database the call runs on, as the connection had it when the call
  // was judged: the estimate counts there, and a grant covers only it.
  std::optional<std::string> database;
  Environment env = Environment::Dev;
  std::string tool;
  std::string reason;
  std::optional<std::string> query_summary;
  std::optional<std::vector<std::string>> query_concerns;
  std::vector<std::string> statements;
  std::vector<AgentDanger> dangers;
  bool writes = false;  // the request asks for write access
  std::int64_t asked_at = 0;
  std::int64_t expires_at = 0;
  std::optional<std::string> confirm_word;
  // The call's agent_activity row; not sent.
  std::int64_t activity_row = 0;
  // What a grant given on this request stands for (`agent_grant_scope`); not sent.
  std::string grant_scope;
  // By access value: whether the call would ask the owner at that access;
  // a level change refuses the request where it would not. Not sent.
  std::array<bool, 6> asks_at{};
};

// LevelChanged: the owner set a level at which the request would not ask.
// Overloaded: the session already had as many requests waiting as it may;
// that one was never published.
enum class ApprovalOutcome : std::uint8_t { Allowed, Denied, TimedOut, Closed, LevelChanged, Overloaded };

namespace agent_event {
struct AccessChanged {};
struct ApprovalRequested {
  AgentApprovalRequest request;
};
struct ApprovalResolved {
  std::uint64_t id = 0;
  ApprovalOutcome outcome = ApprovalOutcome::Closed;
};
struct ActivityAdded {
  AgentActivityEntry row;
};
struct ActivityUpdated {
  AgentActivityEntry row;
};
struct ActivityCleared {};
// How many agent sessions are connected now.
struct Sessions {
  std::uint64_t connected = 0;
};
}  // namespace agent_event

using AgentEvent =
    std::variant<agent_event::AccessChanged, agent_event::ApprovalRequested, agent_event::ApprovalResolved,
                 agent_event::ActivityAdded, agent_event::ActivityUpdated, agent_event::ActivityCleared,
                 agent_event::Sessions>;

}  // namespace vesk::engine
