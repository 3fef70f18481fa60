#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/connections/saved_connection.h"

namespace vesk::base::json {
class Writer;
}

namespace vesk::engine {

// The short description of a saved connection that the command line lists
// and reports after adding one. Never holds a secret.
struct ConnectionSummary {
  std::string id;
  std::string name;
  std::string env;     // "dev", "qa", "prod", "local"
  std::string engine;  // "postgres", "mysql", "sqlite"
  std::string host;
  std::optional<std::uint16_t> port;  // none for SQLite; else the saved port or the engine's default
  std::string user;
  std::optional<std::string> database;
  std::optional<std::string> file;
  std::string ssl;  // "prefer", "require", "off", "verify-ca", "verify-full"
  bool read_only = false;
  std::optional<std::string> tunnel;  // "ssm", else "ssh", else none

  friend bool operator==(const ConnectionSummary&, const ConnectionSummary&) = default;
};

ConnectionSummary summarize_connection(const SavedConnection& connection);

// "{name}  {target}  ({facts})": the file or a URL-like address, then the
// environment, the read-only state, the SSL mode of a server and the tunnel.
std::string format_connection_line(const ConnectionSummary& summary);

// The JSON object: "id", "name", "env", "engine", "host", "port", "user",
// "database", "file", "ssl", "readOnly", "tunnel", absent values as null.
void write_connection_summary(base::json::Writer& out, const ConnectionSummary& summary);

}  // namespace vesk::engine
