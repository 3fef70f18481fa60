#pragma once
// The tunnel list (tunnelSnapshot, controlTunnel, and the "tunnels" event)
// and the reply of importTunnels.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/wire/encode/reply_type.h"

namespace vesk::server {

// What the tunnel service reports for one tunnel.
struct TunnelServiceStatus {
  std::string state;
  std::optional<std::string> error;
  bool needs_sign_in = false;
  std::optional<std::string> note;
  bool can_use_outside = false;

  friend bool operator==(const TunnelServiceStatus&, const TunnelServiceStatus&) = default;
};

// One saved tunnel with its status. A tunnel the service says nothing about
// (`service` none) is written "disconnected", without error or note.
struct TunnelItemDto {
  std::string id;
  std::string name;
  std::string profile;
  std::string region;
  std::string target;
  std::string host;
  std::uint16_t remote_port = 0;
  std::uint16_t local_port = 0;
  std::optional<TunnelServiceStatus> service;

  friend bool operator==(const TunnelItemDto&, const TunnelItemDto&) = default;
};

struct TunnelSnapshotResult {
  std::uint64_t revision = 0;
  bool service_running = false;
  std::vector<TunnelItemDto> items;  // catalog order
  std::string setup_prompt;
  std::string cli_command;

  friend bool operator==(const TunnelSnapshotResult&, const TunnelSnapshotResult&) = default;
};

struct TunnelImportResult {
  std::uint64_t revision = 0;
  std::vector<std::string> added;
  std::vector<std::string> updated;
  std::vector<std::string> unchanged;
  bool dry_run = false;
};

VESK_REPLY_TYPE(TunnelItemDto);
VESK_REPLY_TYPE(TunnelSnapshotResult);
VESK_REPLY_TYPE(TunnelImportResult);

}  // namespace vesk::server
