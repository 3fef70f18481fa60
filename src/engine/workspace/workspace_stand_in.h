#pragma once
// STAND-IN for the workspace until it lands: builds the engine state from
// the core handle and the store, with the stored settings applied and no
// tabs to restore or to save.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// `executor` runs the engine's own tasks.
EngineContext load_workspace(boost::asio::any_io_executor executor, core::CoreClient core,
                             std::shared_ptr<Store> store);

// Blocking. Writes the open tabs under "ui.tabs"; the stand-in has none, so
// there is nothing to write.
core::Result<void> save_open_tabs(const EngineContext& engine);

}  // namespace vesk::engine
