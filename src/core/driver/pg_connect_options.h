#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::core {

// libpq's "sslmode" values.
enum class PgSslMode : std::uint8_t { Disable, Allow, Prefer, Require, VerifyCa, VerifyFull };

// Everything libpq needs to open one PostgreSQL connection. The engine
// decides every value; the connection passes them on as they are.
struct PgConnectOptions {
  std::string host;                     // a name, an address, or a socket folder (starts with "/")
  std::optional<std::string> hostaddr;  // the address to reach when `host` is the name to verify
  std::uint16_t port = 5432;
  std::string user;
  std::optional<std::string> password;
  std::optional<std::string> database;
  PgSslMode ssl_mode = PgSslMode::Prefer;
  std::optional<std::string> root_cert;    // file path
  std::optional<std::string> client_cert;  // file path
  std::optional<std::string> client_key;   // file path
  std::optional<std::string> application_name;
  std::optional<std::string> server_options;  // "options": extra "-c name=value" settings
  // The password file libpq may read when no password is given; unset means
  // none is read at all, so that nothing outside these options decides how
  // the connection logs in.
  std::optional<std::string> passfile;
  // The session's client encoding. A database in SQL_ASCII holds bytes the
  // server never checked, which it refuses to send to a UTF8 client; under
  // SQL_ASCII it sends them as they are, and the app decodes each cell.
  std::string client_encoding = "UTF8";
};

// The libpq keyword/value pairs for PQconnectStartParams. Every session
// starts with DateStyle "ISO, MDY", IntervalStyle "postgres", client_encoding
// "UTF8", TimeZone "UTC" and extra_float_digits 2, so that values arrive as
// the core reads them and as any session of the server's defaults reads
// them back, whatever the database or role was set to.
std::vector<std::pair<std::string, std::string>> pg_connect_keywords(const PgConnectOptions& options);

// For logs and debugging: every field, the password shown only as present.
std::string debug_string(const PgConnectOptions& options);

}  // namespace vesk::core
