#pragma once
// The data folder of a command-line command: its state database must
// already exist (a command never sets the app up), then the engine opens on
// it.

#include <optional>

#include "base/async/async.h"
#include "engine/state/engine_state.h"
#include "server/startup/cli_engine.h"

namespace vesk::server {

// The engine on the folder's "vesk.db", or none once the reason is on
// standard error; the command then exits with 2.
base::Async<std::optional<engine::EngineContext>> open_command_data(CliStoreUse use = CliStoreUse::Writes);

// Writes a whole text to standard output or error. Its control characters
// but line feeds are written escaped (`base::visible_controls`): whatever a
// stored or given text holds, it cannot drive the terminal.
void write_out(std::string_view text);
void write_err(std::string_view text);

}  // namespace vesk::server
