#pragma once
// Everything the server tells the front end without being asked: 37 events,
// each written as its name under "event" and its payload under "data".
// Payload records live in `push` and name their event by `tag`; an event
// with no payload has an empty record and is written with "data" {}.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "server/wire/session_state_dto.h"
#include "server/wire/table_access.h"

namespace vesk::base::json {
class Writer;
}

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

namespace push {

// The rows of the table the scope names changed.
struct Rows {
  static constexpr PushEventTag tag = PushEventTag::Rows;
  enum class Reason { Refreshed, Saved };
  Reason reason = Reason::Refreshed;
};

// The editing state of the tables of the connection the scope names.
struct Connection : SessionStateDto {
  static constexpr PushEventTag tag = PushEventTag::Connection;
};

struct CatalogChanged {
  static constexpr PushEventTag tag = PushEventTag::CatalogChanged;
  std::uint64_t conn = 0;
  std::uint64_t version = 0;
};

struct AgentSessions {
  static constexpr PushEventTag tag = PushEventTag::AgentSessions;
  std::uint32_t connected = 0;
};

// The saved connections changed; the front end reads them again.
struct Connections {
  static constexpr PushEventTag tag = PushEventTag::Connections;
};
struct Keymap {
  static constexpr PushEventTag tag = PushEventTag::Keymap;
};
struct HistoryCleared {
  static constexpr PushEventTag tag = PushEventTag::HistoryCleared;
};
struct AgentAccessChanged {
  static constexpr PushEventTag tag = PushEventTag::AgentAccessChanged;
};
struct AgentActivityCleared {
  static constexpr PushEventTag tag = PushEventTag::AgentActivityCleared;
};
// Events were lost: the front end reads its whole state again.
struct Resync {
  static constexpr PushEventTag tag = PushEventTag::Resync;
};

}  // namespace push

class PushEvent {
 public:
  using Payload = std::variant<push::Resync, push::Rows, push::Connection, push::Connections, push::Keymap,
                               push::HistoryCleared, push::CatalogChanged, push::AgentAccessChanged,
                               push::AgentActivityCleared, push::AgentSessions>;

  PushEvent() = default;
  template <class P>
    requires std::is_constructible_v<Payload, P&&>
  PushEvent(P&& payload) : payload_(std::forward<P>(payload)) {}

  PushEventTag tag() const;
  const Payload& payload() const { return payload_; }

  // The members "event" and "data" of the open frame object.
  void serialize(base::json::Writer& out) const;

 private:
  Payload payload_;
};

}  // namespace vesk::server
