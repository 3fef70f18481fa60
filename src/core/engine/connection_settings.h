#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/engine/engine_kind.h"
#include "core/aws/ssm_settings.h"
#include "core/ssh/ssh_settings.h"

namespace vesk::core {

// The saved TLS mode of a connection.
enum class SslMode : std::uint8_t {
  Prefer = 0,
  Require = 1,
  Off = 2,
  VerifyCa = 3,
  VerifyFull = 4,
};

// TLS files and the certificate name, as the owner set them. A value that is
// absent or blank (empty or only white space) leaves the client's default.
struct TlsSettings {
  std::optional<std::string> ca_file;
  std::optional<std::string> client_cert;
  std::optional<std::string> client_key;
  // The name the server certificate must carry under verify-full, when it is
  // not the host connected to (a tunnel's local end, an address).
  std::optional<std::string> server_name;

  friend bool operator==(const TlsSettings&, const TlsSettings&) = default;
};

// The settings of one connection as the core receives them. The password
// is never part of it: it travels beside it.
struct ConnectionSpec {
  EngineKind engine = EngineKind::Postgres;
  std::string host;
  std::optional<std::uint16_t> port;  // absent: the engine's usual port
  std::string user;
  std::optional<std::string> database;
  std::optional<std::string> file;  // SQLite
  SslMode ssl = SslMode::Prefer;
  TlsSettings tls;
  std::optional<SshSettings> ssh;
  std::optional<SsmSettings> ssm;  // wins over `ssh` when both are set
  bool read_only = false;
  std::optional<std::string> time_zone;

  friend bool operator==(const ConnectionSpec&, const ConnectionSpec&) = default;
};

}  // namespace vesk::core
