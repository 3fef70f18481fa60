#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
  // Session settings a MariaDB session's start also makes, in its round
  // trip, each on its own with its failure dropped. A server that cannot
  // take them there (another kind, a variable it does not know) gets none,
  // which `MySqlConnection::start_settings_applied` tells.
  std::vector<std::string> start_settings;
};

// For logs and debugging: every field, the password shown only as present.
std::string debug_string(const MySqlConnectOptions& options);

}  // namespace vesk::core
