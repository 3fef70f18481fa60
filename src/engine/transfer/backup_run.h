#pragma once  // Notes on this area: docs/engine/transfer.md
// A backup of an open database to a file the owner chose, made by the
// database's own dump program as a job. The program writes a hidden
// temporary file beside the destination; only a finished, flushed backup
// takes the destination's name, so a stopped or failed dump never leaves a
// half-written backup behind.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "base/fs/held_folder.h"
#include "core/error/vesk_error.h"
#include "engine/connections/saved_connection.h"
#include "engine/state/engine_state.h"
#include "engine/transfer/backup_tools.h"
#include "engine/transfer/tool_sessions.h"

namespace vesk::engine {

struct BackupStartRequest {
  std::uint64_t conn = 0;
  std::string dest;
  bool overwrite = false;
};

// Checks the request, creates the temporary file, registers the job and
// starts it; gives the job id at once.
base::Async<core::Result<std::uint64_t>> start_backup(EngineContext engine, BackupStartRequest request);

// The dump program's command writing to `temp`, or why it cannot be built.
core::Result<ToolCommand> build_backup_command(const SavedConnection& connection,
                                               const std::optional<std::string>& password,
                                               const std::filesystem::path& temp, std::uint32_t timeout_secs);

// What mysqldump is given for what the database holds: "--events" where
// this user may read them, "--dump-history" where the tool has it and every
// system-versioned table keeps its history by timestamp (one versioned by
// transaction fails the whole dump). Gives the notices that name what the
// backup leaves out; without `coverage` (it could not be read) both are
// left out and said so.
std::vector<std::string> apply_dump_coverage(base::ChildCommand& command, const DumpCoverage* coverage,
                                             bool dump_history_option);

// Flushes the finished temporary file `temp` in `folder` and gives it the
// destination's `name`:
// renamed over it when replacing was allowed, linked otherwise (never
// replacing). Gives the backup's size. Blocking.
core::Result<std::uint64_t> finish_backup_file(const base::HeldFolder& folder, const std::string& temp,
                                               const std::string& name, bool overwrite);

// The part folders of SQLite backups in the data folder are named as the
// parts of a file of this name.
inline constexpr std::string_view backup_part_name = "backup";

// Removes the part folders that SQLite backups of an app no longer running
// left in the data folder (a crash, a kill). Best effort. Blocking.
void sweep_backup_parts(const std::filesystem::path& data_folder);

}  // namespace vesk::engine
