#pragma once
// The payloads of the agent events that carry data: an approval request
// waiting for the owner (the approval list's own record), its answer, and a
// row of the agent activity log.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/connections/environment.h"
#include "server/wire/agent_replies.h"
#include "server/wire/encode/reply_type.h"
#include "server/wire/push_event_tag.h"

namespace vesk::server {

// "allowed", "denied", "timedOut", "closed".
enum class ApprovalOutcomeDto : std::uint8_t { Allowed, Denied, TimedOut, Closed };

struct AgentActivityDto {
  std::int64_t id = 0;
  std::int64_t at = 0;
  std::string session_id;
  std::string client;
  std::string connection_id;
  std::string connection_name;
  engine::Environment env = engine::Environment::Dev;
  std::string tool;
  std::string reason;
  std::string sql;
  std::string outcome;
  std::string words;
  std::uint64_t rows = 0;
  std::uint64_t ms = 0;
  std::optional<std::int64_t> history_id;
  std::optional<std::string> result_id;
  bool result_held = false;
  std::optional<std::string> verb;
  std::optional<std::string> target;
  std::optional<std::string> database;     // left out when absent, as are the four below
  std::optional<std::string> access_kind;
  std::optional<std::string> approval;
  std::optional<std::int64_t> approval_at;
  std::optional<std::int64_t> dismissed_at;
  friend bool operator==(const AgentActivityDto&, const AgentActivityDto&) = default;
};

namespace push {

struct AgentApprovalRequested {
  static constexpr PushEventTag tag = PushEventTag::AgentApprovalRequested;
  ApprovalDto request;  // the whole "data" object, as "pendingApprovals" lists it
};

struct AgentApprovalResolved {
  static constexpr PushEventTag tag = PushEventTag::AgentApprovalResolved;
  std::uint64_t id = 0;
  ApprovalOutcomeDto outcome = ApprovalOutcomeDto::Closed;
};

struct AgentActivityAdded {
  static constexpr PushEventTag tag = PushEventTag::AgentActivityAdded;
  AgentActivityDto activity;  // the whole "data" object
};

struct AgentActivityUpdated {
  static constexpr PushEventTag tag = PushEventTag::AgentActivityUpdated;
  AgentActivityDto activity;  // the whole "data" object
};

}  // namespace push

VESK_REPLY_TYPE(ApprovalOutcomeDto);
VESK_REPLY_TYPE(AgentActivityDto);
VESK_REPLY_TYPE(push::AgentApprovalResolved);

}  // namespace vesk::server
