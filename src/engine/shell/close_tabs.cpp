/*
 * Closes a chosen set of tabs and cleans up what they leave behind. An unforced close first works
 * out which tables would lose their last tab and fences their states against new edits, then
 * refreshes the edit counts, and only then counts unsaved work and closes inside one workspace
 * command. That command either closes the whole set or closes nothing and returns a question.
 * Table states, drafts and sessions are released afterwards, outside the workspace lock. The
 * choice of tabs is passed in as a function because it is made afresh under each lock.
 */
#include "engine/shell/close_tabs.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "engine/connections/connection_keys.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/tab_session_watcher.h"
#include "engine/shell/shell_frame.h"
#include "engine/shell/tab_edit_counts.h"
#include "engine/state/shell_state.h"
#include "engine/tables/edit_commands.h"
#include "engine/tables/kept_drafts.h"
#include "engine/tables/table_state.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

namespace {

// Holds copies rather than pointers into the tab, because it is used after the tab is gone.
struct ClosedTable {
  std::string connection_id;
  std::string schema;
  std::string name;
  std::optional<std::string> database;

  // The database takes no part in the comparison. Two tabs on the same connection, schema and name
  // count as one table, and the first one listed supplies the database.
  bool same_table(const ClosedTable& other) const {
    return connection_id == other.connection_id && schema == other.schema && name == other.name;
  }
};

// Filled inside the workspace command and read after it. When a prompt is set, `closed` and
// `released` stay empty.
struct CloseOutcome {
  std::vector<std::uint64_t> closed;
  std::optional<ClosePrompt> prompt;
  std::vector<ClosedTable> released;  // tables no open tab shows any more
};

// Workspace lock held.
void close_listed(Workspace& workspace, const std::vector<std::uint64_t>& ids, bool force, CloseOutcome& out) {
  if (ids.empty()) return;
  // The table names must be gathered before the close, since the tabs can no longer be looked up
  // after it.
  std::vector<ClosedTable> tables;
  for (std::uint64_t id : ids) {
    const Tab* tab = workspace.find_tab(id);
    if (!tab) continue;
    if (const auto* table = tab->kind.as<TabKind::Table>()) {
      tables.push_back(ClosedTable{tab->connection_id, table->schema, table->name, tab->database});
    }
  }

  if (force) {
    workspace.close_tabs(ids);
    out.closed = ids;
  } else {
    std::vector<std::uint64_t> open;
    // Walking the tabs rather than `ids` puts the result in tab order and drops ids that are not
    // open: ids 7 and 3 with tabs 3, 5, 7 open give 3, 7.
    for (const Tab& tab : workspace.tabs) {
      if (std::find(ids.begin(), ids.end(), tab.id) != ids.end()) open.push_back(tab.id);
    }
    if (open.empty()) return;
    const UnsavedWork work = count_unsaved_work(workspace, open, true);
    // One tab with unsaved work holds back the whole set, including the tabs that have none.
    if (work.tabs > 0) {
      out.prompt = close_prompt_of(std::move(open), work);
      return;
    }
    workspace.close_tabs(open);
    out.closed = std::move(open);
  }

  for (ClosedTable& table : tables) {
    // The closed tabs have already left the workspace here, so any match is a tab that stays open
    // and still needs the table.
    const bool still_shown = std::ranges::any_of(workspace.tabs, [&](const Tab& tab) {
      const auto* shown = tab.kind.as<TabKind::Table>();
      return shown && tab.connection_id == table.connection_id && shown->schema == table.schema &&
             shown->name == table.name;
    });
    const bool listed = std::ranges::any_of(out.released, [&](const ClosedTable& t) { return t.same_table(table); });
    if (!still_shown && !listed) out.released.push_back(std::move(table));
  }
}

// A table of a connection with no open database: its kept draft goes from
// the map and from "ui.drafts".
void drop_kept_draft(const EngineState& engine, const ClosedTable& table) {
  // The tab's own database comes first, then the connection's current one. If neither is known the
  // key is built from an empty name.
  std::string database;
  if (table.database) {
    database = *table.database;
  } else if (auto current = connection_current_database(engine, table.connection_id)) {
    database = std::move(*current);
  }
  const auto key = kept_draft_key_of(table.connection_id, database, table.schema, table.name);
  if (!key) return;
  KeptDrafts& kept = engine.tables->kept_drafts();
  std::lock_guard guard(kept.mutex);
  // Nothing is saved when no draft was kept. Otherwise the lock is held through the save, so what
  // is written matches the map.
  if (kept.map.erase(*key) == 0) return;
  (void)save_kept_drafts(engine, kept.map);
}

// After the workspace lock is released.
void release_closed(const EngineContext& engine, const CloseOutcome& outcome) {
  for (const ClosedTable& table : outcome.released) {
    // A connection can have several open handles, and each may hold its own state and draft for
    // the table. Without a handle only a kept draft can remain.
    const std::vector<std::uint64_t> handles = handles_of_connection(*engine, table.connection_id);
    if (handles.empty()) {
      drop_kept_draft(*engine, table);
      continue;
    }
    for (std::uint64_t handle : handles) {
      close_table_state(*engine, OpenTableRef{handle, table.schema, table.name});
      forget_table_draft(*engine, handle, table.schema, table.name);
    }
  }
  // Runs for every closed tab, not just table tabs, and is given the tab's id.
  for (std::uint64_t id : outcome.closed) close_sessions_on_connection(engine, id);
}

// The tables the close of `ids` would release: those of its table tabs
// that no tab left open shows. Workspace lock held.
std::vector<ClosedTable> tables_released_by(const Workspace& workspace, const std::vector<std::uint64_t>& ids) {
  std::vector<ClosedTable> out;
  for (std::uint64_t id : ids) {
    const Tab* tab = workspace.find_tab(id);
    const auto* table = tab ? tab->kind.as<TabKind::Table>() : nullptr;
    if (!table) continue;
    ClosedTable closed{tab->connection_id, table->schema, table->name, tab->database};
    // This is a forecast made while the tabs are still open, so tabs in `ids` must be left out of
    // the search by hand. close_listed makes the same test after the close and needs no such
    // exception.
    const bool still_shown = std::ranges::any_of(workspace.tabs, [&](const Tab& other) {
      const auto* shown = other.kind.as<TabKind::Table>();
      return shown && std::find(ids.begin(), ids.end(), other.id) == ids.end() &&
             other.connection_id == closed.connection_id && shown->schema == closed.schema && shown->name == closed.name;
    });
    const bool listed = std::ranges::any_of(out, [&](const ClosedTable& t) { return t.same_table(closed); });
    if (!still_shown && !listed) out.push_back(std::move(closed));
  }
  return out;
}

// The shared pointer keeps the state alive until its fence is dealt with, even if the table is
// released meanwhile.
struct Fenced {
  ClosedTable table;
  std::shared_ptr<TableState> state;
};

void lift_fences(std::vector<Fenced>& fenced) {
  for (Fenced& entry : fenced) {
    std::lock_guard guard(entry.state->mutex);
    entry.state->closing = false;
  }
  fenced.clear();
}

// Before an unforced close counts, each table it would release either
// shows its staged work (the count then sees it and asks) or is fenced
// under its own lock, so a change arriving from another window from then
// on is refused rather than lost with the table. Nothing is fenced when one
// holds work.
std::vector<Fenced> fence_released(const EngineState& engine, const std::vector<ClosedTable>& tables) {
  std::vector<Fenced> fenced;
  for (const ClosedTable& table : tables) {
    for (std::uint64_t handle : handles_of_connection(engine, table.connection_id)) {
      std::shared_ptr<TableState> state = table_state_get(*engine.tables, handle, table.schema, table.name);
      if (!state) continue;
      bool busy = false;
      {
        std::lock_guard guard(state->mutex);
        // Another close already fenced this state. It is not recorded here, so this call will not
        // lift a fence it did not set.
        if (state->closing) continue;
        // The test and the raising of the flag share one hold of the lock, so no edit can slip in
        // between them.
        busy = !state->draft.empty() || is_saving(state->save_state);
        if (!busy) state->closing = true;
      }
      if (busy) {
        // Reached after this state's lock is released. The fences set so far are undone, because
        // the close is now expected to ask instead.
        lift_fences(fenced);
        return {};
      }
      fenced.push_back(Fenced{table, std::move(state)});
    }
  }
  return fenced;
}

// `choose` runs twice in an unforced close: once for the forecast and again inside the command, as
// tabs may change in between. It is called with the workspace lock held, so it must not take that
// lock itself.
template <class Choose>
CloseTabsResult close_chosen(const EngineContext& engine, bool force, Choose choose) {
  std::vector<Fenced> fenced;
  if (!force) {
    std::vector<ClosedTable> releasing;
    {
      // Held only for the forecast. It is released before fence_released starts taking the table
      // locks.
      std::lock_guard guard(engine->shell->workspace_mutex);
      releasing = tables_released_by(engine->shell->workspace, choose(engine->shell->workspace));
    }
    fenced = fence_released(*engine, releasing);
  }
  // Comes after the fencing, so edits staged up to that moment are in the counts that close_listed
  // reads.
  refresh_tab_edit_counts(*engine);
  CloseOutcome outcome;
  WorkspaceDto reply =
      run_shell_command(engine, [&](Workspace& workspace) { close_listed(workspace, choose(workspace), force, outcome); });
  // A table the close did not release after all is open to changes again.
  std::vector<Fenced> kept;
  // Fences on released tables stay up, as those states are about to be discarded. After a prompt
  // nothing was released, so every fence is lifted.
  for (Fenced& entry : fenced) {
    const bool released = std::ranges::any_of(outcome.released, [&](const ClosedTable& t) { return t.same_table(entry.table); });
    if (!released) kept.push_back(std::move(entry));
  }
  lift_fences(kept);
  if (!outcome.closed.empty()) release_closed(engine, outcome);
  return CloseTabsResult{std::move(reply), std::move(outcome.closed), std::move(outcome.prompt)};
}

// Only the Tab scope can pick a pinned tab. An id naming no open tab gives an empty list for Tab
// and Right, while Others then takes every unpinned tab.
std::vector<std::uint64_t> scope_ids(const Workspace& workspace, CloseScope scope, std::uint64_t id) {
  std::vector<std::uint64_t> ids;
  switch (scope) {
    case CloseScope::Tab:
      if (workspace.find_tab(id)) ids.push_back(id);
      break;
    case CloseScope::Others:
      for (const Tab& tab : workspace.tabs) {
        if (!tab.pinned && tab.id != id) ids.push_back(tab.id);
      }
      break;
    case CloseScope::Right:
      if (auto index = workspace.index_of(id)) {
        // With tabs 1, 2 (pinned), 3 and 4 in order, the scope to the right of 1 gives 3 and 4.
        for (std::size_t i = *index + 1; i < workspace.tabs.size(); ++i) {
          if (!workspace.tabs[i].pinned) ids.push_back(workspace.tabs[i].id);
        }
      }
      break;
    case CloseScope::Saved:
      for (const Tab& tab : workspace.tabs) {
        if (tab.pinned || tab.is_edited_query()) continue;
        // A missing entry and a count of zero both mean no staged edits. Transactions are not
        // looked at here; such a tab can still be chosen.
        auto staged = workspace.staged_edits.find(tab.id);
        if (staged != workspace.staged_edits.end() && staged->second > 0) continue;
        ids.push_back(tab.id);
      }
      break;
    case CloseScope::All:
      for (const Tab& tab : workspace.tabs) {
        if (!tab.pinned) ids.push_back(tab.id);
      }
      break;
  }
  return ids;
}

}  // namespace

CloseTabsResult close_tabs_by_scope(const EngineContext& engine, CloseScope scope, std::uint64_t id, bool force) {
  return close_chosen(engine, force, [&](const Workspace& workspace) { return scope_ids(workspace, scope, id); });
}

CloseTabsResult close_tabs_by_ids(const EngineContext& engine, const std::vector<std::uint64_t>& ids, bool force) {
  return close_chosen(engine, force, [&](const Workspace& workspace) {
    std::vector<std::uint64_t> open;
    for (std::uint64_t id : ids) {
      // Repeated ids are kept once, at their first place in the list.
      if (workspace.find_tab(id) && std::find(open.begin(), open.end(), id) == open.end()) open.push_back(id);
    }
    return open;
  });
}

UnsavedWork tabs_on_connection(const EngineState& engine, std::string_view key) {
  std::lock_guard guard(engine.shell->workspace_mutex);
  const Workspace& workspace = engine.shell->workspace;
  std::vector<std::uint64_t> ids;
  for (const Tab& tab : workspace.tabs) {
    if (tab.connection_id == key) ids.push_back(tab.id);
  }
  // Edits are left out, so the edit counts need no refresh before this call.
  return count_unsaved_work(workspace, ids, false);
}

}  // namespace vesk::engine
