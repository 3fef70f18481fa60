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

#include "server/wire/agent_events.h"
#include "server/wire/changes_dto.h"
#include "server/wire/connection_state_dto.h"
#include "server/wire/grid_replies.h"
#include "server/wire/job_events.h"
#include "server/wire/push_event_tag.h"
#include "server/wire/search_events.h"
#include "server/wire/session_state_dto.h"
#include "server/wire/settings_replies.h"
#include "server/wire/table_access.h"
#include "server/wire/tunnel_replies.h"
#include "server/wire/workspace_dto.h"

namespace vesk::base::json {
class Writer;
}

namespace vesk::server {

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
// The staged edits of the table the scope names; the record is the whole
// "data" object, as are those of "view" and "workspace".
struct Changes {
  static constexpr PushEventTag tag = PushEventTag::Changes;
  ChangesDto changes;
};

// The column layout and widths of the table the scope names.
struct View {
  static constexpr PushEventTag tag = PushEventTag::View;
  ColumnViewDto view;
};

// The settings and the sidebar preferences with their revisions: the very
// records of the "getSettings" and "getPrefs" replies, written whole.
struct Settings {
  static constexpr PushEventTag tag = PushEventTag::Settings;
  SettingsResult result;
};
struct Prefs {
  static constexpr PushEventTag tag = PushEventTag::Prefs;
  PrefsResult result;
};

// The open tabs.
struct Workspace {
  static constexpr PushEventTag tag = PushEventTag::Workspace;
  WorkspaceDto workspace;
};

// The live state of the connection the scope names; its record is the whole
// "data" object.
struct Session {
  static constexpr PushEventTag tag = PushEventTag::Session;
  ConnectionStateDto state;
};

// The tunnel list; its record is the whole "data" object.
struct Tunnels {
  static constexpr PushEventTag tag = PushEventTag::Tunnels;
  TunnelSnapshotResult snapshot;
};

// Events were lost: the front end reads its whole state again.
struct Resync {
  static constexpr PushEventTag tag = PushEventTag::Resync;
};

}  // namespace push

class PushEvent {
 public:
  using Payload =
      std::variant<push::Resync, push::Rows, push::Connection, push::Connections, push::Keymap, push::HistoryCleared,
                   push::CatalogChanged, push::AgentAccessChanged, push::AgentActivityCleared, push::AgentSessions,
                   push::Changes, push::View, push::Workspace, push::Settings, push::Prefs, push::Tunnels, push::Session, push::JobStarted, push::JobProgress, push::JobEnded, push::RunSession,
                   push::RunStarted, push::RunStatement, push::RunWarning, push::RunExtra, push::RunWrapper,
                   push::RunEnded, push::HistoryAdded, push::AgentApprovalRequested, push::AgentApprovalResolved,
                   push::AgentActivityAdded, push::AgentActivityUpdated, push::SearchStarted, push::SearchTable,
                   push::SearchHit, push::SearchFailed, push::SearchEnded>;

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
