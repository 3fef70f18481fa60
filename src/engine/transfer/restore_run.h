#pragma once
// Loading a backup into the open database with the database's own program
// as a job: pg_restore for an archive, psql for a ".sql" script, mysql for
// a script (in its sandbox where the client has one), sqlite3 for a copy of
// the database file. Tables in the backup replace those of the same names,
// so the owner confirms first, and a restore runs only where editing is
// allowed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/connections/environment.h"
#include "engine/connections/saved_connection.h"
#include "engine/state/engine_state.h"
#include "engine/transfer/backup_tools.h"

namespace vesk::engine {

// The restore dialog's texts.
struct RestoreConfirmation {
  std::string title;
  std::string description;
  std::string ok_text;
  bool production = false;
};

struct RestoreStartRequest {
  std::uint64_t conn = 0;
  std::string source;
  bool understood = false;
};

RestoreConfirmation restore_confirmation(Environment environment, std::string_view backup_name,
                                         std::string_view database_name);

// The work of restorePrompt. Blocking (it reads the saved connection).
core::Result<RestoreConfirmation> restore_prompt(const EngineState& engine, std::uint64_t conn,
                                                 std::string_view source);

// Checks the request, registers the job and starts it; gives the job id at
// once.
base::Async<core::Result<std::uint64_t>> start_restore(EngineContext engine, RestoreStartRequest request);

// Whether a backup's file name marks a plain SQL script: its extension (after
// the last ".", a leading dot not counting) is "sql" in any letter case.
bool is_sql_script_name(const std::filesystem::path& source);

// The restore program's command for `source`, or why it cannot be built.
// Blocking: it opens a script mysql reads, and asks mysql whether it has a
// sandbox.
core::Result<ToolCommand> build_restore_command(const SavedConnection& connection,
                                                const std::optional<std::string>& password,
                                                const std::filesystem::path& source, std::uint32_t timeout_secs);

}  // namespace vesk::engine
