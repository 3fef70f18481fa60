#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vesk::core {

// The TLS modes of the MySQL clients.
enum class MySqlSslMode : std::uint8_t { Disabled, Preferred, Required, VerifyCa, VerifyIdentity };

// Everything Connector/C needs to open one MySQL or MariaDB connection. The
// engine decides every value; the connection passes them on as they are.
struct MySqlConnectOptions {
  std::string host = "localhost";
  std::uint16_t port = 3306;
  std::optional<std::string> socket;  // a Unix socket path; replaces host and port
  std::string user = "root";
  std::optional<std::string> password;
  std::optional<std::string> database;
  MySqlSslMode ssl_mode = MySqlSslMode::Preferred;
  std::optional<std::string> ca_file;
  std::optional<std::string> client_cert;
  std::optional<std::string> client_key;
  // Sent as the session's time_zone right after login; unset keeps the
  // server's own zone.
  std::optional<std::string> time_zone;
};

// For logs and debugging: every field, the password shown only as present.
std::string debug_string(const MySqlConnectOptions& options);

}  // namespace vesk::core
