#pragma once
// The frame every shell command runs in: the known connection keys copied,
// the workspace changed under its lock, the tabs' missing databases filled
// in, the workspace record built and published when the workspace changed,
// the save of the open tabs scheduled, and the connection the owner works
// in recorded as general.last_connection_id.
//
// Lock order: the known-keys lock alone, then the workspace lock (under it
// only the registry lookups of the fill-in and what the change itself
// takes), then the settings lock alone. Blocking: the last step may write
// the settings.

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "engine/settings/settings.h"
#include "engine/state/engine_state.h"
#include "engine/workspace/workspace_reply.h"

namespace vesk::engine {

// The command's change; it runs under the workspace lock and keeps what its
// own reply needs in its captures.
using ShellChange = std::function<void(Workspace&)>;

WorkspaceDto run_shell_command(const EngineContext& engine, const ShellChange& change);

// The frame without its last step (general.last_connection_id is left
// alone), with the known keys copied by the caller. The tail of the staged
// counts' refresh and of the commands that record nothing.
WorkspaceDto run_shell_frame(const EngineState& engine, const std::set<std::string>& known_keys,
                             const ShellChange& change);

// A copy of the known connection keys, taken under their lock.
std::set<std::string> copy_known_keys(const EngineState& engine);

}  // namespace vesk::engine
