#pragma once  // Notes on this area: docs/engine/workspace.md
// Building the engine handle at start: the saved tabs restored as the owner
// chose to start, the kept table drafts read, the shell state with its
// saving machinery, and the run-time settings applied. Nothing here fails:
// every unreadable stored value falls back to its default.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "core/bridge/core_client.h"
#include "engine/state/engine_state.h"
#include "engine/workspace/saved_tabs.h"

namespace vesk::engine {

class Store;

// Once per process, before any request is served. `executor` runs the
// engine's own tasks, the tabs' save task among them. Writes nothing.
EngineContext load_workspace(boost::asio::any_io_executor executor, core::CoreClient core,
                             std::shared_ptr<Store> store);

// The workspace a saved document gives when only the tabs of `known_keys`
// (exact keys) are kept: new ids from 0, the active and preview positions
// carried over to the tabs kept, the active tab recorded. No counter is
// raised.
Workspace restore_workspace(const SavedTabs& saved, const std::vector<std::string>& known_keys);

}  // namespace vesk::engine
