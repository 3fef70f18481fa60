#pragma once
// STAND-IN for the workspace until it lands: builds the engine state from
// the core handle and the store, with no tabs to restore or to save.

#include <memory>

#include "core/error/vesk_error.h"
#include "engine/state/engine_context_stand_in.h"

namespace vesk::engine {

EngineContext load_workspace(core::CoreClient core, std::shared_ptr<Store> store);

// Blocking. Writes the open tabs under "ui.tabs"; the stand-in has none, so
// there is nothing to write.
core::Result<void> save_open_tabs(const EngineContext& engine);

}  // namespace vesk::engine
