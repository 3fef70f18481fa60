/*
 * Updates a tab's run marks inside the shell command frame and returns the workspace record. After
 * the frame it has the active tab's connection stored as the last one, if the cached setting
 * differs; that write is spawned and not awaited, so the reply does not wait for it. Two read-only
 * helpers tell a table load whether its row count still has to be stored.
 */
#include "engine/sessions/tab_run_marks.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/async/task.h"
#include "base/json/value.h"
#include "base/runtime/run_blocking.h"
#include "engine/connections/connection_keys.h"
#include "engine/runs/tab_session.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/settings/apply_settings_patch.h"
#include "engine/settings/settings_cache.h"
#include "engine/shell/shell_frame.h"
#include "engine/state/shell_state.h"

namespace vesk::engine {

namespace {

// The closure owns an engine handle and the patch, so both live until the blocking worker has run
// it.
base::Async<void> write_settings_patch(EngineContext engine, base::json::Value patch) {
  auto write = [engine, patch = std::move(patch)] { (void)apply_settings_patch(engine, patch); };
  co_await base::run_blocking(std::move(write));
}

// The store write runs on the blocking pool; a failure only leaves the old
// last connection in place.
void remember_last_connection(const EngineContext& engine, std::string connection_id) {
  {
    // Compared under the settings lock, which is released before the patch is built and the write
    // spawned.
    std::lock_guard guard(engine->settings->mutex);
    if (engine->settings->value.general.last_connection_id == connection_id) return;
  }
  base::json::Object general;
  general.set("last_connection_id", base::json::Value(std::move(connection_id)));
  base::json::Object patch;
  patch.set("general", base::json::Value(std::move(general)));
  (void)base::spawn(engine->executor, write_settings_patch(engine, base::json::Value(std::move(patch))));
}

}  // namespace

WorkspaceDto mark_tab_run_state(const EngineContext& engine, std::uint64_t tab, bool running, bool in_transaction,
                                std::optional<LastRun> row_count) {
  const std::set<std::string> known_keys = copy_known_keys(*engine);
  if (tab >= first_agent_session_number) {
    std::lock_guard guard(engine->shell->workspace_mutex);
    return tab_list_dtos(engine->shell->workspace, engine->shell->workspace_rev.load(), known_keys);
  }
  std::optional<std::string> active_connection;
  WorkspaceDto reply = run_shell_frame(*engine, known_keys, [&](Workspace& workspace) {
    bool changed = false;
    // Returns early when membership already matches, so repeating the same marks leaves `changed`
    // false and the revision where it was.
    auto mark = [&changed, tab](std::set<std::uint64_t>& set, bool on) {
      if (on == set.contains(tab)) return;
      if (on) {
        set.insert(tab);
      } else {
        set.erase(tab);
      }
      changed = true;
    };
    mark(workspace.running, running);
    mark(workspace.in_transaction, in_transaction);
    if (row_count && workspace.find_tab(tab)) {
      // An existing entry is left as it is by try_emplace, so `added` tells a first count from an
      // update. With 10 rows stored, an equal LastRun changes nothing, while one with 12 rows
      // overwrites it and raises the revision.
      auto [it, added] = workspace.last_runs.try_emplace(tab, *row_count);
      if (added || it->second != *row_count) {
        it->second = *row_count;
        changed = true;
      }
    }
    // Run marks are not saved: only the revision rises.
    if (changed) ++workspace.revision;
    // This is the active tab, which need not be the tab being marked. Its id is copied into an
    // owned string because it is used after the frame has ended.
    if (const Tab* active = workspace.active_tab()) {
      active_connection = std::string(connection_id_of_key(active->connection_id));
    }
  });
  if (active_connection && !active_connection->empty()) remember_last_connection(engine, std::move(*active_connection));
  return reply;
}

bool is_plain_table_tab(const Workspace& workspace, const Tab& tab, std::string_view connection_id,
                        const TableKey& table) {
  const auto* shown = tab.kind.as<TabKind::Table>();
  return shown && connection_id_of_key(tab.connection_id) == connection_id && shown->schema == table.schema &&
         shown->name == table.name && !workspace.related_filters.contains(tab.id);
}

bool table_tab_needs_row_count(const Workspace& workspace, std::string_view connection_id, const TableKey& table,
                               std::uint64_t row_count, std::int64_t now_ms) {
  for (const Tab& tab : workspace.tabs) {
    if (!is_plain_table_tab(workspace, tab, connection_id, table)) continue;
    auto mark = workspace.last_runs.find(tab.id);
    // Minutes are compared by whole division, not by elapsed time: a mark from 61000 and a load at
    // 119000 both give 1, so the mark still serves, while a load at 120000 gives 2 and needs a new
    // one.
    if (mark == workspace.last_runs.end() || mark->second.rows != row_count ||
        mark->second.ran_at / 60000 != now_ms / 60000) {
      return true;
    }
  }
  return false;
}

}  // namespace vesk::engine
