#pragma once
// Stand-in: the engine of a command-line command, opened on "vesk.db" with
// the SSM record and the known hosts beside it. Replaced by the command-line
// roles' own.

#include <filesystem>

#include "base/async/async.h"
#include "engine/state/engine_state.h"
#include "core/error/vesk_error.h"

namespace vesk::server {

base::Async<core::Result<engine::EngineContext>> open_cli_engine(
    std::filesystem::path database);

}  // namespace vesk::server
