#pragma once
// Whether an agent's SQL call runs, waits for the owner, or is refused.

#include <span>
#include <string>
#include <variant>

#include "core/sql/script_assessment.h"
#include "engine/agents/agent_levels.h"

namespace vesk::engine {

enum class ApprovalKind : std::uint8_t { Read, Write };

namespace agent_decision {
struct Allow {
  friend bool operator==(const Allow&, const Allow&) = default;
};
struct NeedsApproval {
  ApprovalKind kind = ApprovalKind::Write;
  friend bool operator==(const NeedsApproval&, const NeedsApproval&) = default;
};
// An empty text leaves the wording to the caller.
struct Refuse {
  std::string text;
  friend bool operator==(const Refuse&, const Refuse&) = default;
};
}  // namespace agent_decision

using AgentDecision = std::variant<agent_decision::Allow, agent_decision::NeedsApproval, agent_decision::Refuse>;

// A call is write-like when the script writes or has any concern. `approved`
// holds the kinds the owner allowed for the rest of the session on this
// connection; the MCP relay passes none to learn whether the owner is needed.
AgentDecision agent_write_refusal(AgentAccess access, const core::ScriptAssessment& assessment, bool locked,
                                  std::span<const ApprovalKind> approved);

}  // namespace vesk::engine
