#pragma once
// The replies of the owner's agent methods that carry more than a list of
// access settings: the row-count estimate of a pending write and the
// newest activity rows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/wire/agent_events.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::server {

// "counted", "unavailable".
enum class EstimateState : std::uint8_t { Counted, Unavailable };

// approvalEstimate: keys in this order; rows, table and verb are null when
// absent.
struct ApprovalEstimateResult {
  EstimateState state = EstimateState::Unavailable;
  std::optional<std::uint64_t> rows;
  std::optional<std::string> table;
  std::optional<std::string> verb;
  bool capped = false;
  std::string words;
};

// agentActivity: newest first.
struct AgentActivityResult {
  std::vector<AgentActivityDto> items;
  // The rows of the record the listing did not show.
  std::uint64_t left_out = 0;
};

VESK_REPLY_TYPE(EstimateState);
VESK_REPLY_TYPE(ApprovalEstimateResult);
VESK_REPLY_TYPE(AgentActivityResult);

}  // namespace vesk::server
