/*
 * Judges a call from its arguments alone, without reading or changing any state. The checks run in
 * order and the first that applies returns, so their order also picks the text an agent sees.
 * Refusals come first, and approvals count only in the final switch.
 */
#include "engine/agents/agent_decision.h"

#include <algorithm>

namespace vesk::engine {

namespace {

bool holds(std::span<const ApprovalKind> approved, ApprovalKind kind) {
  return std::find(approved.begin(), approved.end(), kind) != approved.end();
}

}  // namespace

AgentDecision agent_write_refusal(AgentAccess access, const core::ScriptAssessment& assessment, bool locked,
                                  std::span<const ApprovalKind> approved) {
  using agent_decision::Allow;
  using agent_decision::NeedsApproval;
  using agent_decision::Refuse;
  const bool concerns = assessment.has_concerns();
  const bool write_like = assessment.changes_data || concerns;

  if (assessment.transaction_statement) {
    return Refuse{"Agents cannot control transactions. run_write already runs a script as one transaction."};
  }
  if (access == AgentAccess::NotAvailable) return Refuse{};
  if (access == AgentAccess::ApproveEverythingClosed) {
    return Refuse{
        "VESK is closed, and this connection asks the owner before every query. Open VESK to run queries here."};
  }
  // Stands before the approvals, so a grant for the session does not get a write past the lock.
  if (locked && write_like) {
    return Refuse{"This connection is locked in VESK, so it refuses writes. The owner can unlock it in VESK."};
  }
  if (access == AgentAccess::ReadOnly) {
    if (!write_like) return Allow{};
    return Refuse{
        "This connection is read only for agents. Ask the owner to raise its level in VESK, or hand the change "
        "over with open_in_vesk or stage_edits."};
  }
  if (assessment.mysql_unclassified && write_like) {
    return Refuse{
        "On MySQL, send each schema change (CREATE, ALTER, DROP, CALL) as its own run_write call. MySQL commits "
        "them on their own, so VESK cannot run them inside one transaction."};
  }
  switch (access) {
    case AgentAccess::ApproveEverything: {
      const ApprovalKind kind = write_like ? ApprovalKind::Write : ApprovalKind::Read;
      // A grant covers only its own kind, and never a script with concerns: with Write approved, a
      // plain write runs, but one with a concern asks again.
      if (!concerns && holds(approved, kind)) return Allow{};
      return NeedsApproval{kind};
    }
    case AgentAccess::ReadApprovedWrites:
      if (!write_like) return Allow{};
      if (!concerns && holds(approved, ApprovalKind::Write)) return Allow{};
      return NeedsApproval{ApprovalKind::Write};
    // Access values not handled above run plain writes without asking; `approved` plays no part,
    // so concerns ask every time.
    default:
      if (!concerns) return Allow{};
      return NeedsApproval{ApprovalKind::Write};
  }
}

}  // namespace vesk::engine
