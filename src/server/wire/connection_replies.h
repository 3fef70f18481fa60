#pragma once
// The replies about one connection: its state (disconnect, switchDatabase,
// useDatabase, the database label and read-only setters, restartConnection)
// and the connect reply (connect, trustHostKey, reconnectAfterEdit).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "base/json/value.h"
#include "core/error/vesk_error.h"
#include "server/wire/connection_state_dto.h"
#include "server/wire/encode/reply_type.h"
#include "server/wire/error_dto.h"
#include "server/wire/session_state_dto.h"

namespace vesk::engine {
struct EngineState;
struct ConnectionStateView;
struct SavedConnection;
}  // namespace vesk::engine

namespace vesk::server {

struct ConnectResult {
  std::uint64_t conn = 0;
  std::string version;
  std::uint64_t table_count = 0;
  SessionStateDto state;
};

// How a connect attempt ended.
namespace connect_outcome {
// The connection was closed while it was opening.
struct Cancelled {};
// Another attempt on the same connection is under way.
struct AlreadyConnecting {};
struct Connected {
  std::uint64_t conn = 0;
  std::string version;
  std::uint64_t table_count = 0;
};
struct Failed {
  core::VeskError error;
};
}  // namespace connect_outcome

using ConnectOutcome = std::variant<connect_outcome::Cancelled, connect_outcome::AlreadyConnecting,
                                    connect_outcome::Connected, connect_outcome::Failed>;

// The reply to a connect. `saved` is the saved connection as its caller
// found it (missing or unreadable: none); it explains a failure. A connected
// session's state is looked up in the registry, whose lock is held for the
// lookup alone: a session closed or lost since still answers, with access
// "unavailable" and the reason as its message.
std::expected<base::json::Value, ErrorDto> connect_reply(const engine::EngineState& engine,
                                                         const ConnectOutcome& outcome,
                                                         const std::optional<engine::SavedConnection>& saved);

// The open database's name, environment and read-only mark as the registry
// holds them for `handle` (its lock held for the lookup alone); nothing when
// the handle is not open. The label is the caller's to add.
OpenDatabaseFacts open_database_facts(const engine::EngineState& engine, std::uint64_t handle);

// The state reply: the connection's state and its number, the saved
// connection (none when missing), and the open database's facts.
base::json::Value encode_connection_state_reply(const engine::ConnectionStateView& view,
                                                const engine::SavedConnection* saved, const OpenDatabaseFacts& open);

VESK_REPLY_TYPE(ConnectResult);

}  // namespace vesk::server
