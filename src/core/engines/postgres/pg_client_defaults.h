#pragma once
// What the PostgreSQL client environment supplies before a connection's own
// settings are applied.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::core {

// A certificate or key named by the environment: a file path, or the PEM
// text itself.
struct PgCertValue {
  std::string text;
  bool inline_pem = false;

  friend bool operator==(const PgCertValue&, const PgCertValue&) = default;
};

// Only the settings a connection does not always replace: host, port, user
// and TLS mode always come from the connection itself.
struct PgClientDefaults {
  std::optional<std::string> database;       // PGDATABASE
  std::optional<std::string> password;       // PGPASSWORD
  std::optional<std::string> password_file;  // PGPASSFILE
  std::optional<PgCertValue> root_cert;      // PGSSLROOTCERT
  std::optional<PgCertValue> client_cert;    // PGSSLCERT
  std::optional<PgCertValue> client_key;     // PGSSLKEY
  std::optional<std::string> application_name;  // PGAPPNAME
  std::optional<std::string> server_options;    // PGOPTIONS
  // Where ".pgpass" is looked for.
  std::optional<std::string> home_folder;
};

// A variable's value; none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment, a value that is not valid UTF-8 counting as unset.
std::optional<std::string> process_environment(const char* name);

PgClientDefaults read_pg_client_defaults(const EnvLookup& env, std::optional<std::string> home_folder);

// The defaults of this process: its environment, and HOME or else the
// account's home directory. Reads the user database: call it off the runtime.
PgClientDefaults process_pg_client_defaults();

// Trimmed, it begins with a PEM begin marker and ends with five hyphens.
bool is_inline_pem(std::string_view value);

}  // namespace vesk::core
