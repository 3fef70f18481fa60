#pragma once
// Bounding a dump or restore program's lock waits and ending its statement
// on the server when it is stopped. The programs set their own sessions up
// (pg_restore, and every plain script pg_dump writes, turn the lock
// time-out off; mysqldump has no way to set one), so the bound cannot be a
// setting handed to them: each run's sessions carry a mark, and the app
// acts on them from a session of its own, opened by the database's own
// client with the settings the tool got (so it reaches the server the tool
// reaches, whatever became of the owner's connection meanwhile).

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "base/process/child_process.h"
#include "core/engine/engine_kind.h"
#include "engine/connections/saved_connection.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// The longest a tool's statement may wait for a lock another session holds.
inline constexpr std::uint32_t tool_lock_wait_limit_secs = 10;

// How one run's sessions are told apart on the server, and the client that
// acts on them.
struct ToolSessionPlan {
  core::EngineKind engine = core::EngineKind::Postgres;
  // PostgreSQL: the application name of the tool's sessions (PGAPPNAME).
  // MariaDB restore: the named lock its session takes first. Empty for
  // mysqldump, which takes no setup statement: its session is found by the
  // client port of its connection to `server_port`.
  std::string name;
  std::optional<std::uint16_t> server_port;
  // psql or mysql connected as the tool is, waiting for its statement.
  base::ChildCommand control;
};

// A name of its own for each run: "vesk-<operation>-<process id>-<n>".
std::string tool_session_name(std::string_view operation);

// mysql's setup statement: the session's lock waits bounded and the run's
// named lock taken, so the session can be found for a kill.
std::string mysql_restore_init_command(std::string_view lock_name);

// The plan of a run on `connection`: its client found and connected as the
// tool is (the password only in its environment); none when the client is
// not installed.
std::optional<ToolSessionPlan> tool_session_plan(const SavedConnection& connection,
                                                 const std::optional<std::string>& password,
                                                 std::uint32_t timeout_secs, std::string name,
                                                 std::optional<std::uint16_t> server_port);

// The local port of the child's TCP connection to `server_port`, read from
// /proc; none when it has none (a Unix socket, or not connected yet).
std::optional<std::uint16_t> child_client_port(pid_t child, std::uint16_t server_port);

// The statements that act on a run's sessions: cancel the statements that
// waited for a lock at least the limit, or end the sessions. Empty when the
// run's sessions cannot be named (mysqldump before it connected).
// PostgreSQL and MariaDB both choose the sessions first (their ids, one a
// line) and signal them in a second statement (`tool_session_signal`).
enum class ToolSessionAction : std::uint8_t { CancelLockWaits, EndSessions };
std::string tool_session_query(const ToolSessionPlan& plan, std::optional<std::uint16_t> client_port,
                               ToolSessionAction action);
std::string tool_session_signal(const ToolSessionPlan& plan, std::string_view session_id, ToolSessionAction action);

// What the watch saw while the tool ran. Set before the cancel is sent, so
// the tool's end it causes is always seen with it.
struct ToolWatchState {
  std::atomic<bool> lock_wait_ended{false};
};

// Cancels the tool's statements that waited for a lock past the limit,
// checking about once a second until it is aborted. A check that fails
// (the server unreachable a moment) is skipped.
base::Async<void> watch_tool_lock_waits(ToolSessionPlan plan, pid_t child, std::shared_ptr<ToolWatchState> state);

// Ends the tool's sessions on the server (a stop), before the tool itself
// is killed, so no statement of it stays queued behind a lock.
base::Async<void> end_tool_sessions(ToolSessionPlan plan, pid_t child);

// What a MariaDB backup of a database can keep: whether its events can be
// read, and its system-versioned tables with whether each keeps its history
// by timestamp (one versioned by transaction id cannot be dumped with its
// history).
struct VersionedTable {
  std::string name;
  bool timestamp_history = true;

  friend bool operator==(const VersionedTable&, const VersionedTable&) = default;
};
struct DumpCoverage {
  bool events_readable = false;
  std::vector<VersionedTable> versioned_tables;

  friend bool operator==(const DumpCoverage&, const DumpCoverage&) = default;
};

// Reads it through the plan's client; none when it cannot be read.
// Blocking.
std::optional<DumpCoverage> read_dump_coverage(const ToolSessionPlan& plan, std::string_view database);

// Stops every running backup and restore when the app stops, and waits
// until each has ended: its statement ended on the server and its end
// (with what a partial restore left) reported, before the connections
// close.
base::Async<void> stop_tool_jobs(EngineContext engine);

}  // namespace vesk::engine
