#include "engine/sessions/tab_run_marks.h"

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

namespace vesk::engine {

namespace {

base::Async<void> write_settings_patch(EngineContext engine, base::json::Value patch) {
  auto write = [engine, patch = std::move(patch)] { (void)apply_settings_patch(engine, patch); };
  co_await base::run_blocking(std::move(write));
}

// The store write runs on the blocking pool; a failure only leaves the old
// last connection in place.
void remember_last_connection(const EngineContext& engine, std::string connection_id) {
  {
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

WorkspaceTabList mark_tab_run_state(const EngineContext& engine, std::uint64_t tab, bool running, bool in_transaction,
                                    std::optional<RowCountMark> row_count) {
  WorkspaceTabs& workspace = *engine->workspace;
  if (tab >= first_agent_session_number) {
    std::lock_guard guard(workspace.mutex);
    return workspace.tab_list();
  }
  WorkspaceTabList list;
  std::optional<std::string> active_connection;
  {
    std::lock_guard guard(workspace.mutex);
    bool changed = false;
    auto mark = [&changed, tab](std::set<std::uint64_t>& set, bool on) {
      const bool was = set.contains(tab);
      if (on == was) return;
      if (on) {
        set.insert(tab);
      } else {
        set.erase(tab);
      }
      changed = true;
    };
    mark(workspace.running, running);
    mark(workspace.transaction, in_transaction);
    if (row_count && workspace.find_tab(tab)) {
      auto [it, added] = workspace.row_counts.try_emplace(tab, *row_count);
      if (added || it->second != *row_count) {
        it->second = *row_count;
        changed = true;
      }
    }
    if (give_tabs_current_databases(*engine, workspace)) changed = true;
    if (changed) {
      ++workspace.revision;
      ++workspace.publications;
    }
    list = workspace.tab_list();
    if (workspace.active) {
      if (const WorkspaceTab* active = workspace.find_tab(*workspace.active)) {
        active_connection = std::string(connection_id_of_key(active->connection_key));
      }
    }
  }
  if (active_connection && !active_connection->empty()) remember_last_connection(engine, std::move(*active_connection));
  return list;
}

bool give_tabs_current_databases(const EngineState& engine, WorkspaceTabs& workspace) {
  bool changed = false;
  for (WorkspaceTab& entry : workspace.tabs) {
    if (entry.database) continue;
    const std::string_view id = connection_id_of_key(entry.connection_key);
    if (!std::holds_alternative<ConnectionState::Open>(engine.sessions->connection_state(id).value)) continue;
    if (auto database = connection_current_database(engine, entry.connection_key)) {
      entry.database = std::move(database);
      changed = true;
    }
  }
  return changed;
}

bool is_plain_table_tab(const WorkspaceTab& tab, std::string_view connection_id, const TableKey& table) {
  return connection_id_of_key(tab.connection_key) == connection_id && tab.kind == WorkspaceTabKind::Table &&
         tab.table && *tab.table == table && !tab.related_filters;
}

bool table_tab_needs_row_count(const WorkspaceTabs& workspace, std::string_view connection_id, const TableKey& table,
                               std::uint64_t row_count, std::int64_t now_ms) {
  for (const WorkspaceTab& tab : workspace.tabs) {
    if (!is_plain_table_tab(tab, connection_id, table)) continue;
    if (workspace.row_counts.empty()) return true;
    auto mark = workspace.row_counts.find(tab.id);
    if (mark == workspace.row_counts.end() || mark->second.rows != row_count ||
        mark->second.counted_at_ms / 60000 != now_ms / 60000) {
      return true;
    }
  }
  return false;
}

}  // namespace vesk::engine
