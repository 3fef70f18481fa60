#pragma once
// Who is connected to a PostgreSQL or MySQL server and what each session is
// doing. SQLite has no server sessions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/engine/engine.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

struct ServerSession {
  std::string id;  // PostgreSQL process id, MySQL connection id, as the server printed it
  std::optional<std::string> user;
  std::optional<std::string> database;
  std::optional<std::string> client;  // host name, else address, else "local socket"
  std::optional<std::string> state;
  std::optional<std::string> query;   // the current or last statement, whole
  std::optional<std::uint64_t> seconds;  // in its state (PostgreSQL) or the process list's time (MySQL)
  bool own = false;                   // the session that ran the listing statement

  friend bool operator==(const ServerSession&, const ServerSession&) = default;
};

// The listing statement of a PostgreSQL or MySQL server.
const char* server_session_list_sql(EngineKind kind);

// The listing's rows as sessions, in row order; rows without an id are
// skipped.
std::vector<ServerSession> server_sessions_from_rows(const std::vector<RawRow>& rows);

// Lists the server's sessions; SQLite answers kind Other "A session list is
// not available for SQLite" without running anything.
base::Async<Result<std::vector<ServerSession>>> list_server_sessions(Engine& engine);

}  // namespace vesk::core
