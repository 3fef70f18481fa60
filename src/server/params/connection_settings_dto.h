#pragma once
// How a connection reaches one database: the engine, address, user,
// database or file, TLS mode and files, and an optional SSH or SSM tunnel.
// Secrets travel beside the connection settings, never in them, so a
// `password` key here is refused. Fields that contradict each other (a
// tunnel for a file, SSH and SSM at once) are the connection check's to
// refuse, not the reader's.

#include <cstdint>
#include <optional>

#include "core/engine/connection_settings.h"
#include "core/engine/engine_kind.h"
#include "server/params/params_type.h"
#include "server/params/ssh_settings_dto.h"
#include "server/params/ssm_settings_dto.h"
#include "server/params/text.h"
#include "server/params/tls_options_dto.h"

namespace vesk::server::params {

struct ConnectionSpecDto {
  core::EngineKind engine = core::EngineKind::Postgres;
  Text host;
  std::optional<std::uint16_t> port;
  Text user;
  std::optional<Text> database;
  std::optional<Text> file;
  core::SslMode ssl = core::SslMode::Prefer;
  bool read_only = false;
  std::optional<SshSpecDto> ssh;
  std::optional<SsmSpecDto> ssm;
  TlsOptionsDto tls;
  std::optional<Text> time_zone;

  friend bool operator==(const ConnectionSpecDto&, const ConnectionSpecDto&) = default;
};

VESK_PARAMS_TYPE(ConnectionSpecDto);

}  // namespace vesk::server::params
