/*
 * Opens, reuses and reopens tabs, and edits a query tab's text or a tab's filters. Each function
 * passes one lambda to run_shell_command, which hands back the workspace for the reply, while the
 * lambda fills in the id and the created flag by reference. The open functions first search for an
 * equal tab and activate it, and insert a new one only when none is found. What needs another
 * source (known connection keys, the preview setting) is read before the lambda starts. Recent
 * tables are updated after it, and only for a tab that was newly made.
 */
#include "engine/shell/open_tabs.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "engine/connections/connection_keys.h"
#include "engine/connections/prefs_changes.h"
#include "engine/settings/settings_cache.h"
#include "engine/shell/shell_frame.h"

namespace vesk::engine {

namespace {

// A tab of another kind yields a null table and so never matches. Key, schema and name are
// compared exactly, case included.
bool shows_table(const Tab& tab, std::string_view key, std::string_view schema, std::string_view name) {
  const auto* table = tab.kind.as<TabKind::Table>();
  return table && tab.connection_id == key && table->schema == schema && table->name == name;
}

// The flag is copied out under the settings mutex, which is released on return, so it is not held
// during the shell command.
bool preview_tabs_allowed(const EngineState& engine) {
  std::lock_guard guard(engine.settings->mutex);
  return engine.settings->value.general.preview_tabs;
}

}  // namespace

core::Result<OpenTabResult> open_table_tab(const EngineContext& engine, std::string_view connection_key,
                                           std::string_view schema, std::string_view name, bool preview) {
  if (auto known = ensure_saved_connection(*engine, connection_key); !known) return std::unexpected(known.error());
  const bool as_preview = preview && preview_tabs_allowed(*engine);

  OpenTabResult result;
  result.workspace = run_shell_command(engine, [&](Workspace& workspace) {
    for (const Tab& tab : workspace.tabs) {
      // A tab with stored related filters shows only part of the table, so it never stands in for
      // the plain one.
      if (!shows_table(tab, connection_key, schema, name) || workspace.related_filters.contains(tab.id)) continue;
      result.id = tab.id;
      // A permanent open that lands on the preview tab only clears the preview mark; the tab keeps
      // its id and place. This also happens when a preview was asked for but the setting forbids
      // it.
      if (!as_preview && workspace.preview == tab.id) {
        workspace.preview.reset();
        workspace.raise_counters();
      }
      workspace.activate_tab(result.id);
      return;
    }
    std::size_t index = workspace.tabs.size();
    if (as_preview) {
      // The new preview takes the place of the one it replaces. With five tabs and the preview at
      // 1, index becomes 1. The size is read again because closing shortened the list, and an
      // index past the end must not reach the insert.
      if (auto replaced = workspace.close_preview_tab()) index = std::min(*replaced, workspace.tabs.size());
    }
    result.id = workspace.insert_tab_at(std::string(connection_key), std::string(schema), std::string(name), index);
    if (as_preview) workspace.preview = result.id;
    workspace.record_activation();
    workspace.raise_counters();
    result.created = true;
  });
  if (result.created) remember_recent_table(engine, connection_key, schema, name);
  return result;
}

core::Result<OpenTabResult> open_related_tab(const EngineContext& engine, std::string_view connection_key,
                                             std::string_view schema, std::string_view name,
                                             const std::vector<Filter>& filters) {
  if (auto known = ensure_saved_connection(*engine, connection_key); !known) return std::unexpected(known.error());

  OpenTabResult result;
  result.workspace = run_shell_command(engine, [&](Workspace& workspace) {
    for (const Tab& tab : workspace.tabs) {
      if (!shows_table(tab, connection_key, schema, name)) continue;
      auto stored = workspace.related_filters.find(tab.id);
      // A tab of the same table without stored filters is no match, even when the filters asked
      // for are empty.
      if (stored == workspace.related_filters.end() || !filters_eq(stored->second, filters)) continue;
      result.id = tab.id;
      // The found tab may be in another mode, so it is put back to the data, where the filters
      // apply.
      workspace.set_table_mode(result.id, TableMode::Data);
      workspace.activate_tab(result.id);
      return;
    }
    result.id = workspace.insert_tab_at(std::string(connection_key), std::string(schema), std::string(name),
                                        workspace.tabs.size());
    // Filters are kept beside the tab under its id, so the insert has to come first to supply that
    // id.
    workspace.related_filters[result.id] = filters;
    workspace.record_activation();
    workspace.raise_counters();
    result.created = true;
  });
  if (result.created) remember_recent_table(engine, connection_key, schema, name);
  return result;
}

ReopenResult reopen_closed_tab(const EngineContext& engine) {
  // One snapshot of the keys serves the whole loop below.
  const std::set<std::string> known = known_connection_keys(*engine);
  ReopenResult result;
  result.workspace = run_shell_command(engine, [&](Workspace& workspace) {
    while (!workspace.closed.empty()) {
      ClosedTab entry = std::move(workspace.closed.back());
      workspace.closed.pop_back();
      // Entries of connections that no longer exist are dropped for good, and the search goes on
      // with the next older one. If the list runs empty, id stays unset.
      if (!known.contains(entry.tab.connection_id)) continue;

      for (const Tab& tab : workspace.tabs) {
        if (tab.connection_id != entry.tab.connection_id || !tab.kind.eq(entry.tab.kind)) continue;
        auto filters = workspace.related_filters.find(tab.id);
        // Both sides must lack filters, or both must have equal ones; a filtered and an unfiltered
        // tab of one table count as different.
        const bool same_filters =
            filters == workspace.related_filters.end()
                ? !entry.related_filters
                : entry.related_filters && filters_eq(filters->second, *entry.related_filters);
        if (!same_filters) continue;
        // The closed entry is already popped, so it is used up even though no tab was added.
        result.id = tab.id;
        workspace.activate_tab(tab.id);
        return;
      }

      Tab tab = std::move(entry.tab);
      tab.id = workspace.next_tab_id++;
      // The id is copied because the tab is moved into the list before the id is last needed.
      const std::uint64_t id = tab.id;
      if (entry.related_filters) workspace.related_filters[id] = std::move(*entry.related_filters);
      // The list may have shrunk since the tab was closed: position 5 with three tabs left becomes
      // 3, the end.
      const std::size_t index = std::min(entry.position, workspace.tabs.size());
      workspace.tabs.insert(workspace.tabs.begin() + static_cast<std::ptrdiff_t>(index), std::move(tab));
      workspace.order_pinned_first();
      // Looked up by id only now, because putting pinned tabs first may have moved the tab away
      // from index.
      workspace.active = workspace.index_of(id);
      workspace.record_activation();
      workspace.raise_counters();
      result.id = id;
      return;
    }
  });
  return result;
}

WorkspaceDto update_tab_query(const EngineContext& engine, std::uint64_t tab, std::string_view sql) {
  return run_shell_command(engine, [&](Workspace& workspace) {
    auto index = workspace.index_of(tab);
    if (!index) return;
    auto* query = workspace.tabs[*index].kind.as<TabKind::Query>();
    // Unchanged text returns early, so sending the same text again does not raise the counters. A
    // closed tab or one of another kind is ignored the same way, and the workspace is still
    // returned.
    if (!query || query->sql == sql) return;
    query->sql = std::string(sql);
    workspace.raise_counters();
  });
}

WorkspaceDto clear_related_filters(const EngineContext& engine, std::uint64_t tab) {
  return run_shell_command(engine, [&](Workspace& workspace) {
    if (workspace.related_filters.erase(tab) > 0) workspace.raise_counters();
  });
}

}  // namespace vesk::engine
