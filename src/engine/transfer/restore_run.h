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
  // The owner agreed to end the transactions the app's own tabs hold on the
  // database, which the restore would otherwise wait for.
  bool end_transactions = false;
};

// `new_owner`: a PostgreSQL restore gives what it restores to the user the
// connection signs in as (the tools run with --no-owner, since the backup's
// owners may not exist here), which the description then says.
RestoreConfirmation restore_confirmation(Environment environment, std::string_view backup_name,
                                         std::string_view database_name,
                                         std::optional<std::string_view> new_owner = std::nullopt);

// The work of restorePrompt. Blocking (it reads the saved connection).
core::Result<RestoreConfirmation> restore_prompt(const EngineState& engine, std::uint64_t conn,
                                                 std::string_view source);

// Checks the request, registers the job and starts it; gives the job id at
// once.
base::Async<core::Result<std::uint64_t>> start_restore(EngineContext engine, RestoreStartRequest request);

// Whether a backup's first bytes are those of a pg_dump archive: the
// custom format's "PGDMP", or a tar header ("ustar" at offset 257). Any
// other file is a script for psql, whatever its name says.
bool is_pg_archive_start(std::string_view head);

// Why a script cannot be restored though it says which dump program wrote
// it: its head names mysqldump ("-- MariaDB dump" or "-- MySQL dump" on one
// of its first two lines) or pg_dump ("-- PostgreSQL database dump", or the
// cluster form, among its first lines), and its tail lacks that program's
// closing line, so it was cut short and would drop tables it never
// re-creates. None for a complete script and for one without such a head
// (the owner's own, a dump made without comments).
std::optional<std::string> cut_script_refusal(std::string_view head, std::string_view tail);

// The table a mysqldump script had reached by `line` (1-based) or by byte
// `offset`, from the statements that name one ("DROP TABLE IF EXISTS",
// "CREATE TABLE", "LOCK TABLES", "INSERT INTO", "ALTER TABLE"); none before
// the first. Reads the file from its start. Blocking.
std::optional<std::string> reached_table(int fd, std::optional<std::uint64_t> line, std::optional<std::uint64_t> offset);

// The sentence a MariaDB restore that did not finish ends with: its
// statements commit one by one, so what ran before the end stays.
std::string partly_restored_text(const std::optional<std::string>& table);

// The restore program's command for `source`, or why it cannot be built.
// Blocking: it opens a script mysql reads, and asks mysql whether it has a
// sandbox.
core::Result<ToolCommand> build_restore_command(const SavedConnection& connection,
                                                const std::optional<std::string>& password,
                                                const std::filesystem::path& source, std::uint32_t timeout_secs);

}  // namespace vesk::engine
