#pragma once
// The owner's agent access levels as stored, and the access they give a
// call, which also depends on whether the app is open to ask the owner.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::engine {

// Stored level texts and their numbers.
enum class AgentLevel : std::uint8_t {
  ApproveEverything = 1,  // "approve_everything"
  ReadOnly = 2,           // "read_only"
  ReadApproveWrites = 3,  // "read_approve_writes"
  ReadWrite = 4,          // "read_write"
};

// Exact texts only; anything else is as if the connection had no row.
std::optional<AgentLevel> parse_agent_level(std::string_view text);
std::string_view agent_level_text(AgentLevel level);

enum class AgentAccess : std::uint8_t {
  NotAvailable = 0,
  ApproveEverythingClosed = 1,
  ApproveEverything = 2,
  ReadOnly = 3,
  ReadApprovedWrites = 4,
  ReadWrite = 5,
};

// With the app closed nobody can approve a write, so the write levels fall
// back to read only and approve-everything keeps a value of its own.
AgentAccess effective_agent_access(AgentLevel level, bool app_closed);

}  // namespace vesk::engine
