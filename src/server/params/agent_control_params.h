#pragma once
// The params of the owner's agent controls: how far agents may go on a
// saved connection and how much of a result they are given, answering and
// estimating a pending approval, listing agent activity and opening a
// result an agent left held. These are owner-only methods: the request
// dispatch serves them on the owner's socket alone, never to an agent. The
// readers check types only; caps, limits and ids are the methods' to judge.

#include <cstdint>
#include <optional>

#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

enum class AgentAccessLevel : std::uint8_t { Off, ApproveEverything, ReadOnly, ReadApproveWrites, ReadWrite };

enum class ApprovalAnswer : std::uint8_t { Allow, AllowSession, Deny, Dismiss };

// "setAgentAccess": a cap left out keeps the connection's current one.
struct SetAgentAccessParams {
  Text connection_id;
  AgentAccessLevel level = AgentAccessLevel::Off;
  std::optional<std::uint32_t> row_cap;
  std::optional<std::uint32_t> char_cap;

  friend bool operator==(const SetAgentAccessParams&, const SetAgentAccessParams&) = default;
};

// "answerApproval": `confirm` is the table name the owner typed, for a
// request that asks for it.
struct AnswerApprovalParams {
  std::uint64_t id = 0;
  ApprovalAnswer answer = ApprovalAnswer::Deny;
  std::optional<Text> confirm;

  friend bool operator==(const AnswerApprovalParams&, const AnswerApprovalParams&) = default;
};

// "approvalEstimate".
struct ApprovalEstimateParams {
  std::uint64_t id = 0;

  friend bool operator==(const ApprovalEstimateParams&, const ApprovalEstimateParams&) = default;
};

// "agentActivity": the most recent `limit` entries.
struct AgentActivityParams {
  std::uint32_t limit = 0;

  friend bool operator==(const AgentActivityParams&, const AgentActivityParams&) = default;
};

// "openAgentResult".
struct OpenAgentResultParams {
  Text result_id;

  friend bool operator==(const OpenAgentResultParams&, const OpenAgentResultParams&) = default;
};

VESK_PARAMS_TYPE(AgentAccessLevel);
VESK_PARAMS_TYPE(ApprovalAnswer);
VESK_PARAMS_TYPE(SetAgentAccessParams);
VESK_PARAMS_TYPE(AnswerApprovalParams);
VESK_PARAMS_TYPE(ApprovalEstimateParams);
VESK_PARAMS_TYPE(AgentActivityParams);
VESK_PARAMS_TYPE(OpenAgentResultParams);

}  // namespace vesk::server::params
