#pragma once
// Stand-in for the saved-query shell tasks: saving a query tab's text as a
// saved query, and deleting a saved query. Both block on the store.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "engine/store/saved_query.h"

namespace vesk::engine {

// "That tab was closed.", "This is not a query tab.", or the failures of
// `save_named_query`. The tab then shows the saved query's title and id.
core::Result<SavedQuery> save_tab_query_command(const EngineContext& engine, std::uint64_t tab, std::string title,
                                                std::string note);

// Deletes the saved query (an unknown id is no failure); tabs that showed
// it lose its id.
core::Result<void> delete_saved_query_command(const EngineContext& engine, std::string_view id);

}  // namespace vesk::engine
