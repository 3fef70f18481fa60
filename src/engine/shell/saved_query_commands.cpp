/*
 * Saves a query tab's text as a named query and deletes saved queries, keeping the open tabs'
 * links to them in step. Both commands change the store first and touch the workspace only when
 * that succeeded, so a failed write leaves the tabs as they were.
 */
#include "engine/shell/saved_query_commands.h"

#include <mutex>
#include <optional>
#include <utility>

#include "engine/runs/save_named_query.h"
#include "engine/shell/shell_frame.h"
#include "engine/state/shell_state.h"
#include "engine/store/store.h"
#include "engine/store/store_error.h"
#include "engine/workspace/workspace.h"

namespace vesk::engine {

namespace {

// Copies of the tab's fields, so the workspace mutex is not held while the query is stored.
struct TabQueryText {
  std::string connection_key;
  std::string sql;
  std::optional<std::string> saved_id;
};

core::Result<TabQueryText> read_tab_query(const EngineState& engine, std::uint64_t tab) {
  std::lock_guard guard(engine.shell->workspace_mutex);
  const Tab* found = engine.shell->workspace.find_tab(tab);
  if (!found) return core::fail(core::VeskError::other("That tab was closed."));
  const auto* query = found->kind.as<TabKind::Query>();
  if (!query) return core::fail(core::VeskError::other("This is not a query tab."));
  return TabQueryText{found->connection_id, query->sql, query->saved_id};
}

}  // namespace

core::Result<SavedTabQuery> save_tab_query_command(const EngineContext& engine, std::uint64_t tab, std::string title,
                                                   std::string note) {
  core::Result<TabQueryText> text = read_tab_query(*engine, tab);
  if (!text) return std::unexpected(std::move(text.error()));
  // A tab already linked to a saved query passes that id along; otherwise saved_id is empty.
  core::Result<SavedQuery> saved = save_named_query(*engine, std::move(text->saved_id), text->connection_key, title,
                                                    std::move(note), std::move(text->sql), std::nullopt);
  if (!saved) return std::unexpected(std::move(saved.error()));

  auto change = [&](Workspace& workspace) {
    auto index = workspace.index_of(tab);
    // The tab may have been closed during the store write. The query stays saved and the command
    // still succeeds; only the tab update is skipped.
    if (!index) return;
    auto* query = workspace.tabs[*index].kind.as<TabKind::Query>();
    if (!query) return;
    query->title = saved->title;
    query->saved_id = saved->id;
    // The text now kept is the one the tab holds, even when it changed while
    // the query was stored.
    query->opened_sql = query->sql;
    workspace.raise_counters();
  };
  WorkspaceDto workspace = run_shell_command(engine, change);
  return SavedTabQuery{std::move(*saved), std::move(workspace)};
}

core::Result<WorkspaceDto> delete_saved_query_command(const EngineContext& engine, const std::string& id) {
  if (auto deleted = engine->store->delete_saved_query(id); !deleted) {
    return core::fail(engine_error_from_state_error(deleted.error()));
  }
  auto change = [&](Workspace& workspace) {
    for (Tab& tab : workspace.tabs) {
      auto* query = tab.kind.as<TabKind::Query>();
      // Only the link is cleared; the tab keeps its text and title. An unlinked tab has an empty
      // saved_id, which never equals an id.
      if (query && query->saved_id == id) query->saved_id.reset();
    }
    // Raised even when no open tab was linked to the deleted query.
    workspace.raise_counters();
  };
  return run_shell_command(engine, change);
}

}  // namespace vesk::engine
