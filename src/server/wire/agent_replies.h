#pragma once
// The owner's agent controls: the approvals waiting for an answer, the
// access level of each connection and the count of connected agents.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/connections/environment.h"
#include "server/params/agent_control_params.h"
#include "server/wire/danger_dto.h"
#include "server/wire/encode/reply_type.h"
#include "server/wire/grant_word.h"

namespace vesk::server {

// One request waiting for the owner. The same record is the payload of
// "agent.approvalRequested".
struct ApprovalDto {
  std::uint64_t id = 0;
  std::string session_id;
  std::string client;
  std::string connection_id;
  std::string connection_name;
  std::optional<std::string> database;  // the database the request runs on; left out when none
  engine::Environment env = engine::Environment::Local;
  std::string tool;
  std::string reason;
  std::optional<std::string> query_summary;                // left out when absent
  std::optional<std::vector<std::string>> query_concerns;  // left out when absent
  std::vector<std::string> statements;
  std::vector<DangerDto> dangers;
  ApprovalGrant grant = ApprovalGrant::Reads;
  std::int64_t asked_at = 0;    // Unix milliseconds
  std::int64_t expires_at = 0;  // Unix milliseconds
  std::optional<std::string> confirm_word;  // null when a click is enough
};

// pendingApprovals.
struct PendingApprovalsResult {
  std::vector<ApprovalDto> items;  // the registry's order
};

using AgentAccessLevel = params::AgentAccessLevel;

struct AgentAccessDto {
  std::string connection_id;
  AgentAccessLevel level = AgentAccessLevel::Off;
  std::uint32_t row_cap = 0;
  std::uint32_t char_cap = 0;
};

// agentAccess, setAgentAccess: every stored entry, by connection id.
struct AgentAccessResult {
  std::vector<AgentAccessDto> items;
};

// agentSessions.
struct AgentSessionsResult {
  std::uint32_t connected = 0;
};
// A count past the 32 bits of the wire is written as the largest it holds.
AgentSessionsResult agent_sessions_result(std::uint64_t connected);

VESK_REPLY_TYPE(ApprovalDto);
VESK_REPLY_TYPE(PendingApprovalsResult);
// "off", "approveEverything", "readOnly", "readApproveWrites", "readWrite".
VESK_REPLY_TYPE(params::AgentAccessLevel);
VESK_REPLY_TYPE(AgentAccessDto);
VESK_REPLY_TYPE(AgentAccessResult);
VESK_REPLY_TYPE(AgentSessionsResult);

}  // namespace vesk::server
