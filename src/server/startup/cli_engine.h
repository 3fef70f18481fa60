#pragma once
// The engine of a command-line role: the app's own state database, secret
// store and core, opened for one command. Recording of the last session
// stays off, so a command never overwrites what the app remembers.

#include <filesystem>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"

namespace vesk::server {

// Opens "vesk.db" at `database_path` (its migrations run), points the SSM
// session record at "ssm-sessions.tsv" beside it, starts the core with the
// "known_hosts" beside it and builds the engine on the caller's executor.
// A failure's message is the state database's own text.
base::Async<core::Result<engine::EngineContext>> open_cli_engine(std::filesystem::path database_path);

// The error on standard error as one line: the message, and ". " and the
// hint when there is one.
void print_cli_error(const core::VeskError& error);

}  // namespace vesk::server
