#pragma once
// Closing tabs by scope or by ids. Tabs that hold unsaved work close only
// with `force`; otherwise nothing closes and the owner is asked. After a
// close, a table no tab shows any more loses its state and its kept draft,
// and the closed tabs' SQL sessions end.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/shell/close_prompt.h"
#include "engine/state/engine_state.h"
#include "engine/workspace/workspace_reply.h"

namespace vesk::engine {

// "tab" (pinned or not), "others", "right", "saved" and "all" (never a
// pinned tab).
enum class CloseScope : std::uint8_t { Tab, Others, Right, Saved, All };

struct CloseTabsResult {
  WorkspaceDto workspace;
  std::vector<std::uint64_t> closed;  // in tab order, empty when none
  std::optional<ClosePrompt> prompt;
};

// `id` is read for Tab, Others and Right. Blocking.
CloseTabsResult close_tabs_by_scope(const EngineContext& engine, CloseScope scope, std::uint64_t id, bool force);
// Ids naming no open tab are dropped; pinned tabs close too. Blocking.
CloseTabsResult close_tabs_by_ids(const EngineContext& engine, const std::vector<std::uint64_t>& ids, bool force);

// The transactions and running queries in the tabs of exactly `key` (edits
// are not counted). Takes the workspace lock alone; changes nothing.
UnsavedWork tabs_on_connection(const EngineState& engine, std::string_view key);

}  // namespace vesk::engine
