#pragma once
// The shell commands that put tabs into the workspace: a table (perhaps as
// the preview tab), a table filtered to a row's related rows, the newest
// closed tab again, a query tab's text, and dropping a tab's related-row
// filters. Each runs in the shell command frame. Blocking.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "engine/workspace/workspace_reply.h"

namespace vesk::engine {

struct OpenTabResult {
  std::uint64_t id = 0;  // the tab that is now active
  bool created = false;  // a new tab was made
  WorkspaceDto workspace;
};

struct ReopenResult {
  std::optional<std::uint64_t> id;  // none: nothing was reopened
  WorkspaceDto workspace;
};

// The plain tab of the table when one is open (a preview becomes permanent
// unless `preview` is asked again), else a new one; as the preview only
// when the owner allows preview tabs. Fails only for an unknown key.
core::Result<OpenTabResult> open_table_tab(const EngineContext& engine, std::string_view connection_key,
                                           std::string_view schema, std::string_view name, bool preview);
// The tab of the table with exactly these filters, in this order, or a new
// one; never the preview.
core::Result<OpenTabResult> open_related_tab(const EngineContext& engine, std::string_view connection_key,
                                             std::string_view schema, std::string_view name,
                                             const std::vector<Filter>& filters);
// The newest closed tab of a connection that still exists, under a new id;
// an equal open tab is activated instead.
ReopenResult reopen_closed_tab(const EngineContext& engine);
WorkspaceDto update_tab_query(const EngineContext& engine, std::uint64_t tab, std::string_view sql);
WorkspaceDto clear_related_filters(const EngineContext& engine, std::uint64_t tab);

}  // namespace vesk::engine
