/*
 * Works on the engine's tab records: it reads them, moves a query tab to another connection key,
 * and turns counts of unsaved work into phrases. Both functions that touch the records hold the
 * workspace mutex until their reply is built, so the reply matches the state they saw or left.
 */
#include "engine/workspace/shell_frame_stand_in.h"

#include <mutex>

namespace vesk::engine {

WorkspaceTabList get_workspace(const EngineState& engine) {
  std::lock_guard guard(engine.workspace->mutex);
  return engine.workspace->tab_list();
}

WorkspaceTabList move_query_tab_to_key(const EngineState& engine, std::uint64_t tab, const std::string& old_key,
                                       const std::string& new_key, const std::string& database) {
  WorkspaceTabs& workspace = *engine.workspace;
  std::lock_guard guard(workspace.mutex);
  for (WorkspaceTab& candidate : workspace.tabs) {
    if (candidate.id != tab) continue;
    // A tab that changed kind or key before the lock was taken stays untouched, and neither
    // counter rises.
    if (candidate.kind == WorkspaceTabKind::Query && candidate.connection_key == old_key) {
      candidate.connection_key = new_key;
      candidate.database = database;
      workspace.row_counts.erase(tab);
      ++workspace.revision;
      ++workspace.publications;
    }
    break;
  }
  return workspace.tab_list();
}

// Only transactions and running queries have a singular form: counts of 2, 5 and 1 give
// "uncommitted transactions", "unsaved edits" and "a running query".
std::vector<std::string> close_consequences(const UnsavedWorkCounts& counts) {
  std::vector<std::string> texts;
  if (counts.transactions == 1) texts.emplace_back("an uncommitted transaction");
  if (counts.transactions > 1) texts.emplace_back("uncommitted transactions");
  if (counts.edits > 0) texts.emplace_back("unsaved edits");
  if (counts.running == 1) texts.emplace_back("a running query");
  if (counts.running > 1) texts.emplace_back("running queries");
  return texts;
}

}  // namespace vesk::engine
