#pragma once
// STAND-IN for the shell command frame until it lands: the tab list as the
// workspace replies it, the query tab's move to another connection key
// inside the frame, and the consequences a refused close or switch lists.
// They work on the workspace's tab records stand-in; the shell-frame issue
// replaces this file with its frame, `get_workspace` and
// `close_consequences`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/connections/database_switch.h"
#include "engine/state/engine_state.h"
#include "engine/workspace/workspace_tabs_stand_in.h"

namespace vesk::engine {

// The open tabs, read under the workspace lock.
WorkspaceTabList get_workspace(const EngineState& engine);

// Moves the query tab to `new_key` and `database` when it is still a query
// tab on `old_key`; gives the tab list either way.
WorkspaceTabList move_query_tab_to_key(const EngineState& engine, std::uint64_t tab, const std::string& old_key,
                                       const std::string& new_key, const std::string& database);

// "an uncommitted transaction" / "uncommitted transactions", "unsaved
// edits", "a running query" / "running queries", in that order.
std::vector<std::string> close_consequences(const UnsavedWorkCounts& counts);

}  // namespace vesk::engine
