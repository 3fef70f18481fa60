#pragma once
// The run marks of tabs in the workspace (running, open transaction, the
// row count with when it was counted), and remembering the active tab's
// connection as the last connection.

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/state/engine_state.h"
#include "engine/tables/table_key.h"
#include "engine/workspace/workspace.h"
#include "engine/workspace/workspace_reply.h"

namespace vesk::engine {

// Stores the tab's marks in the shell command frame, so the workspace is
// republished only when something changed; the row count is kept only for
// an open tab. A tab id of 2^52 or more is an agent's SQL session, no tab:
// the record comes back unchanged. Takes the workspace lock.
WorkspaceDto mark_tab_run_state(const EngineContext& engine, std::uint64_t tab, bool running, bool in_transaction,
                                std::optional<LastRun> row_count);

// The tab shows exactly this table of this connection, without related-row
// filters.
bool is_plain_table_tab(const Workspace& workspace, const Tab& tab, std::string_view connection_id,
                        const TableKey& table);

// Whether a load of the table must store a new row-count mark: some plain
// tab of it has no mark, another count, or one counted in another minute.
// Workspace lock held by the caller.
bool table_tab_needs_row_count(const Workspace& workspace, std::string_view connection_id, const TableKey& table,
                               std::uint64_t row_count, std::int64_t now_ms);

}  // namespace vesk::engine
