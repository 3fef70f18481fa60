/*
 * Saving runs in three steps: the tab's text, connection and saved id are copied under the
 * workspace lock, the store is written with that lock released, and the tab is then updated in a
 * shell command frame. Deleting writes the store first and unbinds tabs afterwards. In both, a
 * store failure returns before any tab has changed.
 */
#include "engine/shell/saved_query_commands_stand_in.h"

#include <mutex>
#include <optional>

#include "engine/runs/save_named_query.h"
#include "engine/shell/shell_frame.h"
#include "engine/state/shell_state.h"
#include "engine/store/sqlite_statement.h"
#include "engine/store/store.h"
#include "engine/store/store_error.h"
#include "engine/workspace/workspace.h"

namespace vesk::engine {

core::Result<SavedQuery> save_tab_query_command(const EngineContext& engine, std::uint64_t tab, std::string title,
                                                std::string note) {
  std::string connection;
  std::string sql;
  std::optional<std::string> saved_id;
  {
    std::lock_guard lock(engine->shell->workspace_mutex);
    const Tab* found = engine->shell->workspace.find_tab(tab);
    if (found == nullptr) return core::fail(core::VeskError::other("That tab was closed."));
    const auto* query = found->kind.as<TabKind::Query>();
    if (query == nullptr) return core::fail(core::VeskError::other("This is not a query tab."));
    connection = found->connection_id;
    sql = query->sql;
    saved_id = query->saved_id;
  }
  auto saved = save_named_query(*engine, std::move(saved_id), connection, title, std::move(note), std::move(sql),
                                std::nullopt);
  if (!saved) return saved;
  run_shell_command(engine, [&](Workspace& workspace) {
    // The tab is looked up again by id because the workspace was unlocked during the store write.
    // If the tab was closed meanwhile, this changes nothing, and the query stays stored and is
    // still returned.
    auto index = workspace.index_of(tab);
    if (!index) return;
    auto* query = workspace.tabs[*index].kind.as<TabKind::Query>();
    if (query == nullptr) return;
    query->title = saved->title;
    query->saved_id = saved->id;
    query->opened_sql = query->sql;
    workspace.raise_counters();
  });
  return saved;
}

core::Result<void> delete_saved_query_command(const EngineContext& engine, std::string_view id) {
  StoreResult<void> deleted;
  {
    // The store lock ends with this block, before the shell frame takes the workspace lock, so the
    // two are not nested here.
    StoreLock held = engine->store->lock();
    auto statement = SqliteStatement::prepare(held.db(), "DELETE FROM saved_queries WHERE id = ?1");
    if (!statement) {
      deleted = std::unexpected(statement.error());
    } else if (auto bound = statement->bind_text(1, id); !bound) {
      deleted = bound;
    } else if (auto stepped = statement->step(); !stepped) {
      deleted = std::unexpected(stepped.error());
    }
  }
  if (!deleted) return core::fail(engine_error_from_state_error(deleted.error()));
  run_shell_command(engine, [&](Workspace& workspace) {
    for (Tab& open : workspace.tabs) {
      auto* query = open.kind.as<TabKind::Query>();
      // Several tabs may carry the same id, so the loop goes on after a match.
      if (query != nullptr && query->saved_id == id) query->saved_id.reset();
    }
    workspace.raise_counters();
  });
  return {};
}

}  // namespace vesk::engine
