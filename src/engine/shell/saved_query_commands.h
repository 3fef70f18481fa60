#pragma once
// Keeping a query tab's text as a saved query, and deleting a saved query:
// the store work, then the tabs it concerns changed in the shell command
// frame. Both block on the store.

#include <cstdint>
#include <string>

#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "engine/store/saved_query.h"
#include "engine/workspace/workspace_reply.h"

namespace vesk::engine {

struct SavedTabQuery {
  SavedQuery query;
  WorkspaceDto workspace;
};

// Creates the tab's saved query, or updates the one it came from; the tab
// then carries the query's title and id and no longer counts as edited.
// "That tab was closed." and "This is not a query tab." before anything is
// stored.
core::Result<SavedTabQuery> save_tab_query_command(const EngineContext& engine, std::uint64_t tab, std::string title,
                                                   std::string note);

// Deletes the saved query (an unknown id too) and unbinds the tabs that
// came from it; the workspace is always published anew.
core::Result<WorkspaceDto> delete_saved_query_command(const EngineContext& engine, const std::string& id);

}  // namespace vesk::engine
