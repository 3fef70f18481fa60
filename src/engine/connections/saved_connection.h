#pragma once  // Notes on this area: docs/engine/connections.md

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/connection_settings.h"
#include "core/engine/engine_kind.h"
#include "engine/connections/environment.h"

namespace vesk::engine {

// TLS use towards the server: the core's mode, stored by its text.
using SslMode = core::SslMode;

// "prefer", "require", "off", "verify-ca", "verify-full". Reading is exact
// and case-sensitive.
std::string_view ssl_mode_text(SslMode mode);
std::optional<SslMode> parse_ssl_mode_text(std::string_view text);

// "postgres", "mysql", "sqlite": the engine kind as rows and reports store it.
std::string_view engine_text(core::EngineKind kind);
std::optional<core::EngineKind> parse_engine_text(std::string_view text);

// How the SSH tunnel signs in. Key always carries its key file; Agent may
// name one; Password never does.
struct SshAuth {
  enum class Method : std::uint8_t { Password = 0, Key = 1, Agent = 2 };

  Method method = Method::Password;
  std::optional<std::string> key_path;

  static SshAuth password() { return {Method::Password, std::nullopt}; }
  static SshAuth key(std::string path) { return {Method::Key, std::move(path)}; }
  static SshAuth agent(std::optional<std::string> path = std::nullopt) { return {Method::Agent, std::move(path)}; }

  friend bool operator==(const SshAuth&, const SshAuth&) = default;
};

// "password", "key", "agent".
std::string_view ssh_auth_text(SshAuth::Method method);
std::optional<SshAuth::Method> parse_ssh_auth_text(std::string_view text);

struct SshSettings {
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  SshAuth auth;

  friend bool operator==(const SshSettings&, const SshSettings&) = default;
};

// One record for the core's forwards and the saved connection.
using core::SsmSettings;

// A saved connection as one row of the `connections` table; fields in column
// order. The row's `color` and `legacy_env_pending` columns are not part of it.
struct SavedConnection {
  std::string id;
  std::string name;
  std::optional<std::string> label;
  Environment env = Environment::Dev;
  core::EngineKind engine = core::EngineKind::Postgres;
  std::string host;
  std::optional<std::uint16_t> port;  // none: the kind's default port
  std::string username;
  std::optional<std::string> database;
  std::optional<std::string> file;  // SQLite connections
  SslMode ssl = SslMode::Prefer;
  bool read_only = false;
  std::int64_t position = 0;
  std::optional<SshSettings> ssh;
  std::optional<std::string> tls_ca_file;
  std::optional<std::string> tls_client_cert;
  std::optional<std::string> tls_client_key;
  std::optional<std::string> tls_server_name;
  std::optional<std::string> time_zone;
  std::optional<std::string> group_id;
  std::optional<SsmSettings> ssm;

  friend bool operator==(const SavedConnection&, const SavedConnection&) = default;
};

}  // namespace vesk::engine
