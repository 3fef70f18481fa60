/*
 * Turns agent level texts into the enum and back, and combines a level with the app's open or
 * closed state to give the access a call gets. The first two functions mirror each other, so a new
 * level needs a branch in both as well as in effective_agent_access. ReadApproveWrites, for
 * example, gives ReadApprovedWrites while the app is open and ReadOnly once it is closed.
 */
#include "engine/agents/agent_levels.h"

namespace vesk::engine {

std::optional<AgentLevel> parse_agent_level(std::string_view text) {
  if (text == "approve_everything") return AgentLevel::ApproveEverything;
  if (text == "read_only") return AgentLevel::ReadOnly;
  if (text == "read_approve_writes") return AgentLevel::ReadApproveWrites;
  if (text == "read_write") return AgentLevel::ReadWrite;
  return std::nullopt;
}

std::string_view agent_level_text(AgentLevel level) {
  switch (level) {
    case AgentLevel::ApproveEverything:
      return "approve_everything";
    case AgentLevel::ReadOnly:
      return "read_only";
    case AgentLevel::ReadApproveWrites:
      return "read_approve_writes";
    case AgentLevel::ReadWrite:
      break;
  }
  return "read_write";
}

AgentAccess effective_agent_access(AgentLevel level, bool app_closed) {
  switch (level) {
    case AgentLevel::ApproveEverything:
      return app_closed ? AgentAccess::ApproveEverythingClosed : AgentAccess::ApproveEverything;
    case AgentLevel::ReadOnly:
      return AgentAccess::ReadOnly;
    case AgentLevel::ReadApproveWrites:
      return app_closed ? AgentAccess::ReadOnly : AgentAccess::ReadApprovedWrites;
    case AgentLevel::ReadWrite:
      return app_closed ? AgentAccess::ReadOnly : AgentAccess::ReadWrite;
  }
  // Reached only by a value outside the four levels, which then gets no access.
  return AgentAccess::NotAvailable;
}

}  // namespace vesk::engine
