#pragma once
// The 37 push events by name; payload records name theirs by `tag`.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesk::server {

// In the declared order; the number of each is its place in the list.
enum class PushEventTag : std::uint8_t {
  Changes,
  Rows,
  Connection,
  View,
  Workspace,
  Settings,
  Prefs,
  Connections,
  Tunnels,
  Keymap,
  Session,
  JobStarted,
  JobProgress,
  JobEnded,
  RunSession,
  RunStarted,
  RunStatement,
  RunWarning,
  RunExtra,
  RunWrapper,
  RunEnded,
  HistoryAdded,
  HistoryCleared,
  CatalogChanged,
  SearchStarted,
  SearchTable,
  SearchHit,
  SearchFailed,
  SearchEnded,
  AgentAccessChanged,
  AgentApprovalRequested,
  AgentApprovalResolved,
  AgentActivityAdded,
  AgentActivityUpdated,
  AgentActivityCleared,
  AgentSessions,
  Resync,
};

inline constexpr std::size_t push_event_count = 37;

// The wire name: "changes", "job.progress", "agent.approvalRequested", ...
std::string_view push_event_name(PushEventTag tag);

}  // namespace vesk::server
