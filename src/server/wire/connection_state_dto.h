#pragma once
// The live state of one saved connection, as the connection replies carry
// it and as the "session" event pushes it: "seq" first, then the state
// tagged by "state". The optional keys of a connected state are left out,
// never null, when there is nothing to say: a front end that sees "readOnly"
// at all treats the database as read only, so it goes out only as true.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/bridge/tunnel_guard.h"
#include "engine/connections/environment.h"
#include "server/wire/encode/reply_type.h"
#include "server/wire/error_dto.h"

namespace vesk::engine {
struct ConnectionState;
struct SavedConnection;
}  // namespace vesk::engine

namespace vesk::server {

// The tunnel a connected session runs through.
struct ConnectionTunnelDto {
  core::TunnelKind kind = core::TunnelKind::Ssh;  // "ssh", "ssm"
  std::uint16_t local_port = 0;
  std::optional<std::string> session_id;  // the AWS session of an SSM forward
  std::int64_t opened_at_ms = 0;          // since the Unix epoch

  friend bool operator==(const ConnectionTunnelDto&, const ConnectionTunnelDto&) = default;
};

namespace connection_state {

struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct Connecting {
  friend bool operator==(const Connecting&, const Connecting&) = default;
};
struct Connected {
  std::uint64_t conn = 0;  // the open session's handle
  std::string version;
  std::uint64_t table_count = 0;
  // From the open database; each left out when absent.
  std::optional<ConnectionTunnelDto> tunnel;
  std::optional<std::string> database;
  std::optional<engine::Environment> env;
  std::optional<std::string> label_id;
  bool read_only = false;  // written only as true

  friend bool operator==(const Connected&, const Connected&) = default;
};
struct Failed {
  ErrorDto error;
  friend bool operator==(const Failed&, const Failed&) = default;
};
struct Lost {
  ErrorDto error;
  friend bool operator==(const Lost&, const Lost&) = default;
};

}  // namespace connection_state

struct ConnectionStateDto {
  using State = std::variant<connection_state::Idle, connection_state::Connecting, connection_state::Connected,
                             connection_state::Failed, connection_state::Lost>;

  std::uint64_t seq = 0;  // the registry's number for this state
  State state;

  friend bool operator==(const ConnectionStateDto&, const ConnectionStateDto&) = default;
};

// What the connected state takes from the open database rather than from
// the connect: its name, environment, label and read-only mark.
struct OpenDatabaseFacts {
  std::optional<std::string> database;
  std::optional<engine::Environment> env;
  std::optional<std::string> label_id;
  bool read_only = false;
};

// The record of a registry state numbered `seq`. A failed or lost state is
// explained with the saved connection when there is one; a connected state
// takes its tunnel from the connect and the rest from `open`.
ConnectionStateDto connection_state_dto(std::uint64_t seq, const engine::ConnectionState& state,
                                        const engine::SavedConnection* saved, const OpenDatabaseFacts& open);

VESK_REPLY_TYPE(core::TunnelKind);
VESK_REPLY_TYPE(ConnectionTunnelDto);
VESK_REPLY_TYPE(ConnectionStateDto);

}  // namespace vesk::server
