#include "engine/workspace/load_workspace.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json/parse.h"
#include "base/text/shared_text.h"
#include "core/timeout/connect_timeout.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/open_databases.h"
#include "engine/connections/ui_prefs.h"
#include "engine/settings/apply_settings_patch.h"
#include "engine/settings/settings.h"
#include "engine/state/shell_state.h"
#include "engine/store/store.h"
#include "engine/store/ui_state.h"
#include "engine/tables/kept_drafts.h"
#include "engine/shell/tab_edit_counts.h"

namespace vesk::engine {

namespace {

// The saved connections' ids, then the keys of their open databases; none
// when the rows cannot be read at all. A row that cannot be read as a
// connection (another version wrote it, another program damaged it) is
// still the owner's: its keys count, so its tabs are kept as stored.
std::optional<std::vector<std::string>> read_known_keys(Store& store) {
  auto loaded = store.load_connections();
  if (!loaded) return std::nullopt;
  std::vector<std::string> keys;
  std::set<std::string> ids;
  for (const SavedConnection& connection : loaded->connections) {
    keys.push_back(connection.id);
    ids.insert(connection.id);
  }
  for (const DamagedConnection& damaged : loaded->damaged) {
    if (ids.insert(damaged.id).second) keys.push_back(damaged.id);
  }
  for (const OpenDatabase& open : read_open_databases(store)) {
    if (ids.contains(open.connection)) keys.push_back(connection_key_of(open.connection, open.database));
  }
  return keys;
}

// The stored text under `key`, read under the store's lock and parsed after.
StoreResult<std::optional<std::string>> read_document(Store& store, std::string_view key) {
  StoreLock held = store.lock();
  return ui_state_get_text(held, key);
}

std::optional<SavedTabs> read_tabs_document(Store& store) {
  auto text = read_document(store, "ui.tabs");
  if (!text || !*text) return std::nullopt;
  return read_saved_tabs(**text);
}

TabKind restored_kind(const SavedTab& saved) {
  struct Convert {
    const SavedTab& tab;
    TabKind operator()(const SavedKind::Table&) const { return {TabKind::Table{tab.schema, tab.name}}; }
    TabKind operator()(const SavedKind::Objects&) const { return {TabKind::Objects{}}; }
    TabKind operator()(const SavedKind::ServerTools&) const { return {TabKind::ServerTools{}}; }
    TabKind operator()(const SavedKind::Search& s) const { return {TabKind::Search{s.text}}; }
    TabKind operator()(const SavedKind::Query& q) const {
      // An unedited tab's two texts are one buffer, as on opening.
      const base::SharedText sql(q.sql);
      return {TabKind::Query{q.title, sql, q.opened_sql ? base::SharedText(*q.opened_sql) : sql, q.saved_id}};
    }
  };
  return std::visit(Convert{saved}, saved.kind.value);
}

// The "new_query" start: one empty query tab on the last connection used,
// or else on the first known one.
void open_start_query(Workspace& workspace, const Settings& settings, const std::vector<std::string>& known) {
  if (known.empty()) return;
  const auto& last = settings.general.last_connection_id;
  const bool last_known = last && std::find(known.begin(), known.end(), *last) != known.end();
  const std::uint64_t id = workspace.next_tab_id++;
  workspace.tabs.push_back(Tab{id, last_known ? *last : known.front(), std::nullopt,
                               TabKind{TabKind::Query{"Query 1", "", "", std::nullopt}}, false});
  workspace.active = workspace.tabs.size() - 1;
  workspace.record_activation();
}

}  // namespace

Workspace restore_workspace(const SavedTabs& saved, const std::vector<std::string>& known_keys) {
  Workspace workspace;
  std::optional<std::size_t> remembered;
  for (std::size_t position = 0; position < saved.tabs.size(); ++position) {
    const SavedTab& tab = saved.tabs[position];
    const bool named_active = saved.active == position;
    if (std::find(known_keys.begin(), known_keys.end(), tab.connection_id) == known_keys.end()) {
      // The active tab was dropped: the last tab kept before it stands in.
      if (named_active) remembered = workspace.tabs.empty() ? 0 : workspace.tabs.size() - 1;
      continue;
    }
    const std::uint64_t id = workspace.next_tab_id++;
    workspace.tabs.push_back(Tab{id, tab.connection_id, tab.database, restored_kind(tab), tab.pinned});
    if (tab.related_filters && std::holds_alternative<SavedKind::Table>(tab.kind.value)) {
      workspace.related_filters[id] = *tab.related_filters;
    }
    if (saved.preview == position && !tab.pinned) workspace.preview = id;
    if (named_active) remembered = workspace.tabs.size() - 1;
  }
  if (!workspace.tabs.empty()) {
    const bool names_a_saved_tab = saved.active && *saved.active < saved.tabs.size();
    workspace.active = names_a_saved_tab ? std::min(remembered.value_or(0), workspace.tabs.size() - 1) : 0;
  }
  for (auto tab = workspace.tabs.rbegin(); tab != workspace.tabs.rend(); ++tab) workspace.recent.push_back(tab->id);
  workspace.record_activation();
  return workspace;
}

EngineContext load_workspace(boost::asio::any_io_executor executor, core::CoreClient core,
                             std::shared_ptr<Store> store) {
  const std::optional<std::vector<std::string>> read_keys = read_known_keys(*store);
  const std::vector<std::string> known = read_keys.value_or(std::vector<std::string>{});
  Settings settings = load_settings(*store);
  UiPrefs prefs = load_ui_prefs(*store);
  const StartOn start_on = settings.general.start_on;

  Workspace workspace;
  if (start_on == StartOn::LastTabs) {
    if (auto saved = read_tabs_document(*store)) {
      // Rows that cannot be read at all say nothing of which connections
      // are gone: every tab stays.
      std::vector<std::string> kept = known;
      if (!read_keys) {
        for (const SavedTab& tab : saved->tabs) kept.push_back(tab.connection_id);
      }
      workspace = restore_workspace(*saved, kept);
    }
  } else if (start_on == StartOn::Connections) {
    prefs.sidebar_open = true;
    prefs.sidebar_panel = SidebarPanel::Connections;
  } else {
    open_start_query(workspace, settings, known);
  }

  const std::uint64_t first_rev = revision_start();
  EngineParts parts;
  parts.executor = std::move(executor);
  parts.store = store;
  parts.core = std::move(core);
  parts.settings = std::move(settings);
  parts.first_settings_rev = first_rev;
  parts.prefs = std::move(prefs);
  parts.first_prefs_rev = first_rev;
  parts.reveal_connections = start_on == StartOn::Connections;
  EngineContext engine = make_engine_state(std::move(parts));

  // Not shared yet: nothing else reads the shell state while it is filled.
  ShellState& shell = *engine->shell;
  {
    std::lock_guard guard(shell.known_keys_mutex);
    shell.known_keys = std::set<std::string>(known.begin(), known.end());
  }
  shell.workspace_rev = first_rev;
  {
    std::lock_guard save(shell.save_mutex);
    // Nothing written yet, and the restore itself is not a change to save.
    shell.save_slot.last = LastSavedTabs{std::nullopt, workspace.save_generation};
    std::lock_guard guard(shell.workspace_mutex);
    shell.workspace = std::move(workspace);
  }

  // The drafts are only handed to their store here; a table installs its own
  // when it opens. An unreadable document prints its line and keeps the tabs.
  load_kept_drafts(*engine);

  const Settings applied = current_settings(*engine);
  core::set_connect_timeout_nanos(std::uint64_t{applied.connections.timeout_secs} * 1'000'000'000ULL);
  set_relock_interval(engine, relock_interval_of(applied));
  refresh_tab_edit_counts(*engine);
  return engine;
}

}  // namespace vesk::engine
