/*
 * Collects the facts the command rules depend on from the saved connections, their live states,
 * the settings and the workspace, then flattens them into the small record the rules read.
 * Connection facts are summarised first, before any lock is taken in this code. The zoom is then
 * read under the settings lock and the tab facts under the workspace lock, one after the other.
 * The result is a snapshot and does not follow later changes.
 */
#include "engine/shell/command_context.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "engine/sessions/last_session.h"
#include "engine/sessions/open_handles.h"
#include "engine/settings/settings_cache.h"
#include "engine/state/shell_state.h"

namespace vesk::engine {

namespace {

struct ConnectionSummary {
  bool open = false;
  bool in_transaction = false;
  std::uint8_t engine = 255;
};

}  // namespace

CommandContext build_command_context(const EngineState& engine, const std::vector<SavedConnection>& connections) {
  return build_command_context(engine, connections, list_connection_states(engine));
}

CommandContext build_command_context(const EngineState& engine, const std::vector<SavedConnection>& connections,
                                     const std::vector<std::pair<std::string, ConnectionState>>& states) {
  // The views and pointers refer into `states`, which must stay unchanged while this map is used.
  // If a key occurs twice, the first entry counts.
  std::unordered_map<std::string_view, const ConnectionState*> by_key;
  by_key.reserve(states.size());
  for (const auto& [key, state] : states) by_key.emplace(key, &state);

  std::unordered_map<std::string_view, ConnectionSummary> summary;
  summary.reserve(connections.size());
  for (const SavedConnection& connection : connections) {
    // A connection without a live state still gets an entry, marked closed but with its engine
    // known.
    ConnectionSummary entry;
    entry.engine = static_cast<std::uint8_t>(connection.engine);
    if (auto found = by_key.find(connection.id); found != by_key.end()) {
      if (const auto* open = found->second->if_open()) {
        entry.open = true;
        // A transaction is inferred from the editing lock: only an open connection whose access is
        // Locked counts as being in one.
        entry.in_transaction = editing_lock_state(engine, open->handle) == EditingAccess::Locked;
      }
    }
    summary[connection.id] = entry;
  }

  CommandContext context;
  context.database_count = connections.size();
  {
    // The inner block ends this lock before the workspace lock is taken, so the two are never held
    // together here.
    std::lock_guard guard(engine.settings->mutex);
    context.ui_zoom = engine.settings->value.appearance.ui_zoom;
  }

  // Held to the end of the function, so the active tab, the history and the copied tab list all
  // describe the same moment.
  std::lock_guard guard(engine.shell->workspace_mutex);
  const Workspace& workspace = engine.shell->workspace;
  if (const Tab* tab = workspace.active_tab()) {
    context.active_kind = tab->kind.as<TabKind::Table>() ? 1 : 0;
    context.active_is_query = tab->kind.as<TabKind::Query>() != nullptr;
    context.active_pinned = tab->pinned;
    context.active_preview = workspace.preview == tab->id;
    // A tab whose connection is not in the list leaves the connection fields at their initial
    // values.
    if (auto found = summary.find(tab->connection_id); found != summary.end()) {
      context.active_connection_open = found->second.open;
      context.active_connection_in_transaction = found->second.open && found->second.in_transaction;
      context.active_engine = found->second.engine;
    }
    context.active_running = workspace.running.contains(tab->id);
    // Only codes 1 and 255 are produced here: the tab is in a transaction or it is not.
    context.active_in_transaction = workspace.in_transaction.contains(tab->id) ? 1 : 255;
    context.has_target = true;
  } else {
    context.active_kind = 2;
    // With no active tab, a listed connection is enough to serve as target, open or not.
    context.has_target = context.database_count > 0;
  }
  // A closed tab counts only if its connection is still listed, so tabs of a removed connection do
  // not enable reopening.
  context.can_reopen = !summary.empty() && std::any_of(workspace.closed.begin(), workspace.closed.end(),
                                                       [&](const ClosedTab& closed) {
                                                         return summary.contains(closed.tab.connection_id);
                                                       });
  context.can_back = !workspace.history.empty() && workspace.history_cursor != 0;
  // Adding one to the cursor avoids subtracting from a size of zero. With three entries, cursor 2
  // allows only back, cursor 0 only forward and cursor 1 both.
  context.can_forward = workspace.history_cursor + 1 < workspace.history.size();
  context.tabs = workspace.tabs;
  context.tab_count = workspace.tabs.size();
  context.active = workspace.active;
  return context;
}

CommandState command_state_of(const CommandContext& context) {
  CommandState state;
  state.tab_count = context.tab_count;
  // The context counts the connection list, saved connections included:
  // a query tab may be opened on a connection that connects when it runs.
  state.connected_count = context.database_count;
  state.zoom = context.ui_zoom;
  state.tab_kind = context.active_kind;
  state.query_tab = context.active_is_query;
  state.tab_pinned = context.active_pinned;
  state.tab_is_preview = context.active_preview;
  state.tab_connected = context.active_connection_open;
  state.connection_in_transaction = context.active_connection_in_transaction;
  state.tab_running = context.active_running;
  state.tab_engine = context.active_engine;
  state.tab_transaction = context.active_in_transaction;
  state.tools_available = context.has_target;
  state.can_reopen = context.can_reopen;
  state.can_back = context.can_back;
  state.can_forward = context.can_forward;
  // build_command_context does not set this field or the backup and restore ones, so they hold
  // their initial values unless the caller fills them in first.
  state.demo_blocked = context.demo_blocked;
  state.can_backup = context.can_backup;
  state.can_restore = context.can_restore;
  return state;
}

}  // namespace vesk::engine
