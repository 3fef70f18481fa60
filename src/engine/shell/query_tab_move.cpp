/*
 * Rebinds one query tab to another connection key and database in a single shell command, and
 * reports whether it did.
 */
#include "engine/shell/query_tab_move.h"

#include "engine/shell/shell_frame.h"
#include "engine/workspace/workspace.h"

namespace vesk::engine {

QueryTabMove move_query_tab_to_key(const EngineContext& engine, std::uint64_t tab, std::string_view old_key,
                                   std::string_view new_key, std::string_view database) {
  QueryTabMove move;
  auto change = [&](Workspace& workspace) {
    auto index = workspace.index_of(tab);
    if (!index) return;
    Tab& found = workspace.tabs[*index];
    // The tab is checked again inside the command, since it may have changed after the caller read
    // old_key.
    if (!found.kind.as<TabKind::Query>() || found.connection_id != old_key) return;
    found.connection_id = std::string(new_key);
    found.database = std::string(database);
    workspace.last_runs.erase(tab);
    workspace.raise_counters();
    move.moved = true;
  };
  move.workspace = run_shell_command(engine, change);
  return move;
}

}  // namespace vesk::engine
