#pragma once
// The engine of a command-line role: the app's own state database, secret
// store and core, opened for one command. Recording of the last session
// stays off, so a command never overwrites what the app remembers.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"

namespace vesk::server {

// What the command does with the state database.
enum class CliStoreUse : std::uint8_t {
  Writes,
  // Only reads: on a full disk, or in a folder it cannot write, the
  // database is opened for reading as it is.
  Reads,
};

// Opens "vesk.db" at `database_path` (its migrations run), points the SSM
// session record at "ssm-sessions.tsv" beside it, starts the core with the
// "known_hosts" beside it and builds the engine on the caller's executor.
// A refused write (a full disk, another program holding the file) fails
// with the sentence the app answers it with; any other failure's message
// is the state database's own text.
base::Async<core::Result<engine::EngineContext>> open_cli_engine(std::filesystem::path database_path,
                                                                CliStoreUse use = CliStoreUse::Writes);

// The line a command prints when the state database would not open: a
// refused write's sentence as it is, any other failure after `lead`.
std::string cli_open_failure_text(const core::VeskError& error, std::string_view lead);

// The error on standard error as one line: the message, and ". " and the
// hint when there is one.
void print_cli_error(const core::VeskError& error);

}  // namespace vesk::server
