#pragma once
// What backups and restores share: the saved connection a request's open
// handle stands for, the database's own dump and restore programs and how
// they are found, the settings handed to them (TLS, the password, the
// connect time-out), the checks that say why a backup or restore is off,
// the path checks SQLite needs, and the one-job-per-connection rule.
//
// The password only ever reaches a tool through its environment, never its
// arguments, where any user of the machine could read it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs/unique_fd.h"
#include "base/process/child_process.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"
#include "engine/connections/saved_connection.h"
#include "engine/state/engine_state.h"
#include "engine/store/job_registry.h"
#include "engine/transfer/tool_sessions.h"

namespace vesk::engine {

inline constexpr std::string_view backup_not_open_text = "Connect before backing up this database.";
inline constexpr std::string_view restore_not_open_text = "Connect before restoring a backup.";
inline constexpr std::string_view restore_read_only_text =
    "This connection is read only. Unlock editing first, then restore.";

// One run of a dump or restore program: the command (its program the
// tool's absolute path) and, for a tool that reads its input, the open file
// it reads (the null device when empty).
struct ToolCommand {
  base::ChildCommand command;
  base::UniqueFd input;
  // The checked file the command names by a path through this descriptor
  // ("/proc/<pid>/fd/<n>"), held while the tool runs.
  base::UniqueFd held;
  // How the tool's server sessions are found, to bound their lock waits
  // and end them on a stop; none for SQLite.
  std::optional<ToolSessionPlan> sessions;
};

// What the backup and restore dialogs show for one open connection.
struct BackupInfo {
  std::string name;
  std::string suggested_name;
  std::filesystem::path folder;
  std::string target;
  std::optional<std::string> backup_off;
  std::optional<std::string> restore_off;
  bool production = false;
};

// The saved connection behind an open handle, "Require SSL" applied, with
// the database and environment actually open on that handle. A handle that
// is not open fails Lost with `not_open_text`.
core::Result<SavedConnection> resolve_open_connection(const EngineState& engine, std::uint64_t conn,
                                                      std::string_view not_open_text);

// The tool's absolute path: the absolute entries of PATH in order, then the
// usual install folders not already listed; the first regular file with an
// execute bit wins.
std::optional<std::filesystem::path> find_backup_tool(std::string_view tool);

// Whether the tool's "--help" lists `option` (asked with a time limit), for
// options that only some versions of a tool have. Blocking.
bool tool_help_lists(const std::string& program, std::string_view option);

// "pg_dump", "mysqldump", "sqlite3"; the restore tools the availability
// check looks for: "pg_restore", "mysql", "sqlite3".
std::string_view backup_tool_name(core::EngineKind engine);
std::string_view restore_tool_name(core::EngineKind engine);

// Why the engine's backup (or restore) tool cannot be used for a
// connection, or none. The tools would connect to the saved host directly,
// past an SSH tunnel or an SSM port forward, so both are refused.
std::optional<std::string> backup_tool_unavailable(bool over_ssh, bool over_ssm, core::EngineKind engine,
                                                   bool restore_tool);

// Why a restore cannot run on the open handle: the tool, the database not
// open, or editing locked.
std::optional<core::VeskError> restore_unavailable(const EngineState& engine, std::uint64_t conn,
                                                   const SavedConnection& connection);

// Registers a backup or restore job for the connection, or Conflict when one
// of either kind already runs for it (checked and inserted under one hold).
core::Result<JobHandle> register_backup_job(const EngineState& engine, JobKind::Tag kind,
                                            const std::string& connection_id);

// The connect time-out of the settings, in seconds.
std::uint32_t connect_timeout_setting(const EngineState& engine);

// The host as connections open it: white space around it trimmed.
std::string tool_host(const SavedConnection& connection);

// The connection's port, or the engine's default (5432, 3306).
std::uint16_t tool_port(const SavedConnection& connection);

// PGSSLMODE and the certificate variables.
void set_pg_tls_env(base::ChildCommand& command, const SavedConnection& connection);
// PGPASSWORD (when there is one) and PGCONNECT_TIMEOUT.
void set_pg_login_env(base::ChildCommand& command, const std::optional<std::string>& password,
                      std::uint32_t timeout_secs);
// The TLS options of MariaDB's mysql and mysqldump (they take no
// "--ssl-mode"): prefer "--ssl"; off "--skip-ssl"; require, verify-ca and
// verify-full "--ssl" and "--ssl-verify-server-cert", since that is the only
// way these clients refuse a server without TLS (it also has them check the
// chain and the host name, so require and verify-ca are stricter there than
// in the engine); then "--ssl-ca=", "--ssl-cert=", "--ssl-key=" for the
// files that are set.
void add_mysql_tls_args(base::ChildCommand& command, const SavedConnection& connection);

// The database for the PostgreSQL tools ("postgres" when none), or the
// refusal of a name they would read as an option or a connection string.
std::expected<std::string, std::string> pg_tool_database_name(const SavedConnection& connection);

// The path quoted for an sqlite3 dot command, or why it cannot be.
std::expected<std::string, std::string> quote_sqlite_path(std::string_view path);

// An SQLite file as an sqlite3 argument: "./" before a name that starts
// with "-", so it is never read as an option.
std::string sqlite_file_argument(const std::string& file);

// The path with its links resolved (or its folder's, when it does not
// exist), for comparing; the path itself when neither resolves.
std::filesystem::path comparable_path(const std::filesystem::path& path);
// Whether `path` is the SQLite connection's own database file.
bool is_same_database_file(const SavedConnection& connection, const std::filesystem::path& path);

// None when the file is a readable SQLite database; otherwise why not.
// Blocking.
std::optional<core::VeskError> check_sqlite_backup_file(const std::filesystem::path& path);

// The path's last component when it is a normal name (invalid UTF-8 as
// U+FFFD), else empty.
std::string path_file_name(const std::filesystem::path& path);

// Whether an existing regular file (links followed) is at `file`.
bool is_regular_file_at(const std::string& file);

// The work of backupInfo. Blocking (it looks at tool locations).
core::Result<BackupInfo> backup_info(const EngineState& engine, std::uint64_t conn);

}  // namespace vesk::engine
