#pragma once
// Quick open ("spotlight") and the command list ("listCommands"). Both read
// the saved connections and the store, so they run on the blocking pool
// with the tab methods.

#include "engine/state/engine_state.h"
#include "server/dispatch/method_handlers.h"
#include "server/params/workspace_lookup_params.h"

namespace vesk::server {

// A query over 1000 characters is refused before anything is read.
MethodResult spotlight_reply(const engine::EngineContext& engine, const params::SpotlightParams& params);
MethodResult command_list_reply(const engine::EngineContext& engine);

}  // namespace vesk::server
