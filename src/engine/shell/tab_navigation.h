#pragma once
// The shell commands that read the workspace and move around in it without
// opening or closing tabs. Each runs in the shell command frame and answers
// the workspace record. Blocking.

#include <cstdint>
#include <vector>

#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "engine/workspace/workspace_reply.h"

namespace vesk::engine {

// Brings the engine's per-connection state in line with the saved
// connections first; publishes only when a tab's database was filled in.
WorkspaceDto get_workspace(const EngineContext& engine);
// NotFound "There is no such tab" when no tab has `id`, even after a second
// look.
core::Result<WorkspaceDto> select_tab(const EngineContext& engine, std::uint64_t id);
WorkspaceDto keep_tab_open(const EngineContext& engine, std::uint64_t id);
WorkspaceDto navigate_back(const EngineContext& engine);
WorkspaceDto navigate_forward(const EngineContext& engine);
// Pinning moves the tab to the end of the pinned tabs, unpinning to the
// front of the unpinned ones.
WorkspaceDto toggle_tab_pin(const EngineContext& engine, std::uint64_t id);
// The listed tabs, as one block in their strip order, in front of the tab
// at `slot` (at the end past it); pinned tabs stay first.
WorkspaceDto move_tabs(const EngineContext& engine, const std::vector<std::uint64_t>& ids, std::uint64_t slot);
WorkspaceDto set_table_mode(const EngineContext& engine, std::uint64_t id, TableMode mode);

}  // namespace vesk::engine
