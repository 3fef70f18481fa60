// STAND-IN: see the header.

#include "engine/workspace/shell_commands_stand_in.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "engine/connections/connection_keys.h"
#include "engine/state/shell_state.h"

namespace vesk::engine {

namespace {

std::set<std::string> known_keys_copy(ShellState& shell) {
  // The copy is made so that this lock is released before in_frame takes the workspace lock; the
  // two are not held together here.
  std::lock_guard lock(shell.known_keys_mutex);
  return shell.known_keys;
}

// The change runs under the workspace lock; the record follows it.
template <class Change>
WorkspaceDto in_frame(const EngineContext& engine, Change&& change) {
  ShellState& shell = *engine->shell;
  // Every command that changes the workspace goes through here. `change` runs with workspace_mutex
  // held, so it must not call in_frame or another command itself, as that would take the lock a
  // second time.
  const std::set<std::string> keys = known_keys_copy(shell);
  std::lock_guard lock(shell.workspace_mutex);
  Workspace& workspace = shell.workspace;
  const std::uint64_t before = workspace.revision;
  change(workspace);
  // Several raises within one change still move the shared number by one step. fetch_add gives the
  // old value, hence the + 1: from 7 the record carries 8. A change that leaves workspace.revision
  // alone reports the present number, so a plain read does not look like a change.
  const std::uint64_t rev =
      workspace.revision != before ? shell.workspace_rev.fetch_add(1) + 1 : shell.workspace_rev.load();
  return tab_list_dtos(workspace, rev, keys);
}

// The active tab is held as an index, which goes stale when tabs are reordered. Commands that
// reorder take the id first with this and hand it to reactivate afterwards.
std::optional<std::uint64_t> active_id(const Workspace& workspace) {
  if (const Tab* tab = workspace.active_tab()) return tab->id;
  return std::nullopt;
}

void reactivate(Workspace& workspace, std::optional<std::uint64_t> id) {
  // Sets the index directly instead of calling activate_tab, because the same tab stays active and
  // only its position has changed.
  workspace.active = id ? workspace.index_of(*id) : std::nullopt;
}

std::optional<std::uint64_t> find_tab_of(const Workspace& workspace, std::string_view key, const TabKind& kind) {
  for (const Tab& tab : workspace.tabs) {
    // Tabs with related filters are passed over, so opening a table plainly does not land on a
    // filtered view of it.
    if (tab.connection_id == key && tab.kind.eq(kind) && !workspace.related_filters.contains(tab.id)) return tab.id;
  }
  return std::nullopt;
}

CloseTabsResult close_listed(const EngineContext& engine, std::vector<std::uint64_t> ids, bool force) {
  CloseTabsResult result;
  result.workspace = in_frame(engine, [&](Workspace& workspace) {
    // The list is rebuilt from the open tabs, which puts it in strip order and drops duplicates
    // and ids no longer open: with tabs 4 and 7, the ids 9, 4, 4 give just 4.
    std::vector<std::uint64_t> listed;
    for (const Tab& tab : workspace.tabs) {
      if (std::find(ids.begin(), ids.end(), tab.id) != ids.end()) listed.push_back(tab.id);
    }
    if (listed.empty()) return;
    if (!force) {
      ClosePromptDto prompt;
      prompt.ids = listed;
      for (const std::uint64_t id : listed) {
        const bool running = workspace.running.contains(id);
        const bool transaction = workspace.in_transaction.contains(id);
        const auto staged = workspace.staged_edits.find(id);
        // A tab in a transaction is counted there and not again as having edits. find_tab cannot
        // miss, since `listed` was taken from the open tabs under this same lock.
        const bool edits = !transaction && ((staged != workspace.staged_edits.end() && staged->second > 0) ||
                                            workspace.find_tab(id)->is_edited_query());
        prompt.running += running;
        prompt.transactions += transaction;
        prompt.edits += edits;
        // Counts each tab once however many reasons it has: one that is running inside a
        // transaction adds 1 to running, 1 to transactions and 1 to tabs.
        prompt.tabs += running || transaction || edits;
      }
      // A single tab that needs asking about holds back the whole close, idle tabs included. The
      // prompt carries all the listed ids, so the same set can be sent again with `force`.
      if (prompt.tabs > 0) {
        result.prompt = std::move(prompt);
        return;
      }
    }
    workspace.close_tabs(listed);
    // Moved only after close_tabs has read the list.
    result.closed = std::move(listed);
  });
  return result;
}

}  // namespace

WorkspaceDto get_workspace(const EngineContext& engine) {
  // The empty change leaves the revision alone, so this reports the current state without raising
  // anything.
  return in_frame(engine, [](Workspace&) {});
}

core::Result<OpenTabResult> open_table_tab(const EngineContext& engine, std::string_view connection_key,
                                           const core::TableRef& table, bool preview) {
  // Checked before the workspace lock is taken, so a connection that fails leaves the tabs
  // untouched.
  if (auto saved = ensure_saved_connection(*engine, connection_key); !saved) return core::fail(saved.error());
  OpenTabResult result;
  result.workspace = in_frame(engine, [&](Workspace& workspace) {
    const TabKind kind{TabKind::Table{table.schema, table.name}};
    if (auto found = find_tab_of(workspace, connection_key, kind)) {
      // Opening the table for good while its tab is only a preview turns that tab into a lasting
      // one. Asking for a preview of a tab already open does not take its lasting state away.
      if (!preview && workspace.preview == *found) {
        workspace.preview.reset();
        workspace.raise_counters();
      }
      workspace.activate_tab(*found);
      result.id = *found;
      return;
    }
    result.id = workspace.insert_tab_at(std::string(connection_key), table.schema, table.name, workspace.tabs.size());
    // There is one preview slot, so this takes the mark from whichever tab had it before.
    if (preview) workspace.preview = result.id;
    workspace.record_activation();
    workspace.raise_counters();
    result.created = true;
  });
  return result;
}

core::Result<OpenTabResult> open_related_tab(const EngineContext& engine, std::string_view connection_key,
                                             const core::TableRef& table, std::vector<Filter> filters) {
  if (auto saved = ensure_saved_connection(*engine, connection_key); !saved) return core::fail(saved.error());
  OpenTabResult result;
  result.workspace = in_frame(engine, [&](Workspace& workspace) {
    // Reuse needs the same connection, schema, table and equal filters; a plain tab on the same
    // table has no filters entry and does not match.
    for (const Tab& tab : workspace.tabs) {
      const auto* shown = tab.kind.as<TabKind::Table>();
      const auto related = workspace.related_filters.find(tab.id);
      if (tab.connection_id == connection_key && shown && shown->schema == table.schema &&
          shown->name == table.name && related != workspace.related_filters.end() &&
          filters_eq(related->second, filters)) {
        result.id = tab.id;
        // The reused tab may have been left in another mode, so it is put back to its data before
        // it is shown.
        workspace.set_table_mode(tab.id, TableMode::Data);
        workspace.activate_tab(tab.id);
        return;
      }
    }
    result.id = workspace.insert_tab_at(std::string(connection_key), table.schema, table.name, workspace.tabs.size());
    // This entry is what marks the tab as a related one: find_tab_of skips it because of it, and
    // SavedTab::from_tab stores it. The filters are moved only here, after the loop has finished
    // comparing them.
    workspace.related_filters[result.id] = std::move(filters);
    workspace.record_activation();
    workspace.raise_counters();
    result.created = true;
  });
  return result;
}

core::Result<OpenTabResult> open_tab(const EngineContext& engine, std::string_view connection_key, NewTabDto tab) {
  if (auto saved = ensure_saved_connection(*engine, connection_key); !saved) return core::fail(saved.error());
  OpenTabResult result;
  result.created = true;
  result.workspace = in_frame(engine, [&](Workspace& workspace) {
    const std::string key(connection_key);
    auto open_single = [&](TabKind kind) {
      for (const Tab& open : workspace.tabs) {
        // Only the alternative is compared, not its contents, which keeps these kinds to one tab
        // per connection: a request for Search returns to the open search tab whatever text it
        // holds.
        if (open.connection_id != key || open.kind.value.index() != kind.value.index()) continue;
        workspace.activate_tab(open.id);
        result.id = open.id;
        return;
      }
      result.id = workspace.push_tab(key, std::move(kind));
      workspace.record_activation();
      workspace.raise_counters();
    };
    std::visit(
        [&](auto& wanted) {
          using T = std::decay_t<decltype(wanted)>;
          if constexpr (std::is_same_v<T, new_tab::Query>) {
            result.id = workspace.open_untitled_query_tab(key, std::move(wanted.sql));
            workspace.raise_counters();
          } else if constexpr (std::is_same_v<T, new_tab::SavedQuery>) {
            result.id = workspace.open_untitled_query_tab(key, wanted.sql);
            // The query is opened as an untitled one first and then given its title and saved id.
            // It is looked up again by id because the call returns an id and not the tab.
            if (auto* query = workspace.tabs[*workspace.index_of(result.id)].kind.as<TabKind::Query>()) {
              query->title = std::move(wanted.title);
              query->saved_id = std::move(wanted.saved_id);
            }
            workspace.raise_counters();
          } else if constexpr (std::is_same_v<T, new_tab::Objects>) {
            open_single(TabKind{TabKind::Objects{}});
          } else if constexpr (std::is_same_v<T, new_tab::ServerTools>) {
            open_single(TabKind{TabKind::ServerTools{}});
          } else if constexpr (std::is_same_v<T, new_tab::Search>) {
            open_single(TabKind{TabKind::Search{}});
          } else {
            // This branch takes whatever the ones above did not name. A new alternative in
            // NewTabDto without a branch of its own would end up here as a result tab if it has a
            // `title`, and fail to compile if not.
            result.id = workspace.push_tab(key, TabKind{TabKind::Result{std::move(wanted.title)}});
            workspace.record_activation();
            workspace.raise_counters();
          }
        },
        tab);
  });
  return result;
}

core::Result<WorkspaceDto> select_tab(const EngineContext& engine, std::uint64_t id) {
  bool found = false;
  // `found` is set inside the change and read once in_frame has returned; for an unknown id the
  // record already built is thrown away.
  WorkspaceDto record = in_frame(engine, [&](Workspace& workspace) { found = workspace.activate_tab(id); });
  if (!found) return core::fail(core::VeskError(core::ErrorKind::NotFound, "There is no such tab"));
  return record;
}

CloseTabsResult close_tabs_by_scope(const EngineContext& engine, CloseScopeKind scope, std::optional<std::uint64_t> id,
                                    bool force) {
  std::vector<std::uint64_t> ids;
  {
    // The ids are gathered under the lock, which is released at the end of this block because
    // close_listed takes it again. A tab closed in between is dropped there, as it is no longer
    // open.
    std::lock_guard lock(engine->shell->workspace_mutex);
    const Workspace& workspace = engine->shell->workspace;
    bool after = false;
    for (const Tab& tab : workspace.tabs) {
      switch (scope) {
        case CloseScopeKind::Tab:
          // A tab named directly is closed even when pinned; the other scopes leave pinned tabs
          // alone. Without an id this matches nothing, whereas Others then takes every unpinned
          // tab.
          if (tab.id == id) ids.push_back(tab.id);
          break;
        case CloseScopeKind::Others:
          if (!tab.pinned && tab.id != id) ids.push_back(tab.id);
          break;
        case CloseScopeKind::Right:
          if (after && !tab.pinned) ids.push_back(tab.id);
          // Updated after the test above, so the named tab itself stays: with tabs 3, 5, 8 and id
          // 5, only 8 is listed.
          after = after || tab.id == id;
          break;
        case CloseScopeKind::Saved:
        case CloseScopeKind::All:
          if (!tab.pinned) ids.push_back(tab.id);
          break;
      }
    }
  }
  return close_listed(engine, std::move(ids), force);
}

CloseTabsResult close_tabs_by_ids(const EngineContext& engine, const std::vector<std::uint64_t>& ids, bool force) {
  // Pinned tabs are not spared here, since the caller picked each one.
  return close_listed(engine, ids, force);
}

WorkspaceDto move_tabs(const EngineContext& engine, const std::vector<std::uint64_t>& ids, std::uint32_t slot) {
  return in_frame(engine, [&](Workspace& workspace) {
    const auto kept = active_id(workspace);
    // `slot` is a gap in the strip as it stands before the move, and anything past the end means
    // the end.
    const std::size_t target = std::min<std::size_t>(slot, workspace.tabs.size());
    const auto moving = [&](const Tab& tab) { return std::find(ids.begin(), ids.end(), tab.id) != ids.end(); };
    // Moving tabs left of the slot leave it, so the insert point shifts back by their number. With
    // A B C D, moving A and C to slot 3 gives 2 here; the rest is B D, the block goes in at 1, and
    // the result is B A C D.
    const auto before =
        std::count_if(workspace.tabs.begin(), workspace.tabs.begin() + static_cast<std::ptrdiff_t>(target), moving);
    std::vector<Tab> block;
    std::vector<Tab> rest;
    // This empties the tabs in workspace.tabs, so each way out below must assign `rest` back, even
    // when nothing moves.
    for (Tab& tab : workspace.tabs) (moving(tab) ? block : rest).push_back(std::move(tab));
    if (block.empty()) {
      workspace.tabs = std::move(rest);
      return;
    }
    const bool preview_moved = std::any_of(block.begin(), block.end(),
                                           [&](const Tab& tab) { return workspace.preview == tab.id; });
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(target - static_cast<std::size_t>(before)),
                std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
    workspace.tabs = std::move(rest);
    // Runs after the insert, so the pinned order wins over the requested slot.
    if (workspace.tabs.size() > 1) workspace.order_pinned_first();
    // The index still refers to the old order until this line.
    reactivate(workspace, kept);
    // A preview tab the user has moved is treated as one to keep.
    if (preview_moved) workspace.preview.reset();
    workspace.raise_counters();
  });
}

WorkspaceDto toggle_tab_pin(const EngineContext& engine, std::uint64_t id) {
  return in_frame(engine, [&](Workspace& workspace) {
    const auto kept = active_id(workspace);
    const auto index = workspace.index_of(id);
    if (!index) return;
    workspace.tabs[*index].pinned = !workspace.tabs[*index].pinned;
    // Pinning makes a preview tab lasting, in line with restore_workspace, which does not bring
    // back a pinned tab as the preview.
    if (workspace.preview == id) workspace.preview.reset();
    if (workspace.tabs.size() > 1) workspace.order_pinned_first();
    reactivate(workspace, kept);
    workspace.raise_counters();
  });
}

WorkspaceDto keep_tab_open(const EngineContext& engine, std::uint64_t id) {
  return in_frame(engine, [&](Workspace& workspace) {
    // `preview` is optional, so with no preview at all this returns as well, and the revision is
    // not raised.
    if (workspace.preview != id) return;
    workspace.preview.reset();
    workspace.raise_counters();
  });
}

ReopenResult reopen_closed_tab(const EngineContext& engine) { return {std::nullopt, get_workspace(engine)}; }

WorkspaceDto navigate_back(const EngineContext& engine) {
  return in_frame(engine, [](Workspace& workspace) {
    // The cursor must be above 0 before 1 is taken off, or the unsigned value would wrap round to
    // a huge index.
    if (!workspace.history.empty() && workspace.history_cursor > 0) {
      workspace.jump_in_history(workspace.history_cursor - 1);
    }
  });
}

WorkspaceDto navigate_forward(const EngineContext& engine) {
  return in_frame(engine, [](Workspace& workspace) {
    // Adding to the cursor instead of subtracting from the size keeps an empty history right: 0 +
    // 1 < 0 is false, while size() - 1 would wrap. At cursor 2 of 3 entries nothing happens.
    if (workspace.history_cursor + 1 < workspace.history.size()) {
      workspace.jump_in_history(workspace.history_cursor + 1);
    }
  });
}

WorkspaceDto set_table_mode(const EngineContext& engine, std::uint64_t id, TableMode mode) {
  // Whether the shared number rises depends on whether the workspace's own method changes its
  // revision.
  return in_frame(engine, [&](Workspace& workspace) { workspace.set_table_mode(id, mode); });
}

}  // namespace vesk::engine
