/*
 * Each command hands run_shell_command a small change to the workspace and returns the record the
 * frame builds. The workspace keeps its active tab as an index, so commands that reorder tabs note
 * the active tab's id first and look up its new index afterwards. Changes made here directly end
 * with raise_counters, while a command that finds nothing to do returns before it.
 */
#include "engine/shell/tab_navigation.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "engine/connections/connection_keys.h"
#include "engine/shell/shell_frame.h"
#include "engine/state/shell_state.h"

namespace vesk::engine {

namespace {

std::optional<std::uint64_t> active_id(const Workspace& workspace) {
  if (const Tab* tab = workspace.active_tab()) return tab->id;
  return std::nullopt;
}

// An empty id, or one no tab has any more, leaves the workspace without an active tab.
void restore_active(Workspace& workspace, std::optional<std::uint64_t> id) {
  workspace.active = id ? workspace.index_of(*id) : std::nullopt;
}

}  // namespace

WorkspaceDto get_workspace(const EngineContext& engine) {
  (void)known_connection_keys(*engine);
  return run_shell_command(engine, [](Workspace&) {});
}

core::Result<WorkspaceDto> select_tab(const EngineContext& engine, std::uint64_t id) {
  bool found = false;
  WorkspaceDto reply = run_shell_command(engine, [&](Workspace& workspace) { found = workspace.activate_tab(id); });
  if (!found) {
    // A false result is not yet taken to mean that the tab is missing. The frame has released the
    // lock, so the workspace is searched again under a new one, and the error is given only if
    // that search fails too.
    std::lock_guard guard(engine->shell->workspace_mutex);
    if (!engine->shell->workspace.find_tab(id)) {
      return std::unexpected(core::VeskError(core::ErrorKind::NotFound, "There is no such tab"));
    }
  }
  return reply;
}

WorkspaceDto keep_tab_open(const EngineContext& engine, std::uint64_t id) {
  return run_shell_command(engine, [&](Workspace& workspace) {
    if (workspace.preview != id) return;
    workspace.preview.reset();
    workspace.raise_counters();
  });
}

WorkspaceDto navigate_back(const EngineContext& engine) {
  return run_shell_command(engine, [](Workspace& workspace) {
    if (!workspace.history.empty() && workspace.history_cursor > 0) {
      workspace.jump_in_history(workspace.history_cursor - 1);
    }
  });
}

WorkspaceDto navigate_forward(const EngineContext& engine) {
  return run_shell_command(engine, [](Workspace& workspace) {
    // Adding to the cursor avoids size() - 1, which would wrap around on an empty history. With
    // three entries, cursor 1 moves to 2 and cursor 2 stays.
    if (workspace.history_cursor + 1 < workspace.history.size()) {
      workspace.jump_in_history(workspace.history_cursor + 1);
    }
  });
}

WorkspaceDto toggle_tab_pin(const EngineContext& engine, std::uint64_t id) {
  return run_shell_command(engine, [&](Workspace& workspace) {
    const std::optional<std::uint64_t> active = active_id(workspace);
    auto index = workspace.index_of(id);
    if (!index) return;
    workspace.tabs[*index].pinned = !workspace.tabs[*index].pinned;
    // Pinning or unpinning the preview tab also keeps it open as an ordinary tab.
    if (workspace.preview == id) workspace.preview.reset();
    if (workspace.tabs.size() > 1) workspace.order_pinned_first();
    restore_active(workspace, active);
    workspace.raise_counters();
  });
}

WorkspaceDto move_tabs(const EngineContext& engine, const std::vector<std::uint64_t>& ids, std::uint64_t slot) {
  return run_shell_command(engine, [&](Workspace& workspace) {
    const std::optional<std::uint64_t> active = active_id(workspace);
    // Clamped as a 64-bit number before the cast, so a huge slot means the end of the strip.
    const std::size_t target = static_cast<std::size_t>(std::min<std::uint64_t>(slot, workspace.tabs.size()));
    auto listed = [&](const Tab& tab) { return std::find(ids.begin(), ids.end(), tab.id) != ids.end(); };

    // Listed tabs in front of the target leave gaps when taken out, so the insert position shrinks
    // by their number. Moving B and D to slot 4 in A B C D E: two are listed before it, the rest
    // is A C E, and inserting at 4 - 2 = 2 gives A C B D E.
    const auto before = static_cast<std::size_t>(
        std::count_if(workspace.tabs.begin(), workspace.tabs.begin() + static_cast<std::ptrdiff_t>(target), listed));
    std::vector<Tab> moved;
    std::vector<Tab> rest;
    for (Tab& tab : workspace.tabs) (listed(tab) ? moved : rest).push_back(std::move(tab));
    // The split above has already moved every tab out of the workspace, so the strip must be put
    // back even when no id matched. The order is unchanged and the counters stay as they were.
    if (moved.empty()) {
      workspace.tabs = std::move(rest);
      return;
    }
    const bool moved_preview = workspace.preview && std::ranges::any_of(moved, [&](const Tab& tab) {
                                 return tab.id == *workspace.preview;
                               });
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(target - before), std::make_move_iterator(moved.begin()),
                std::make_move_iterator(moved.end()));
    workspace.tabs = std::move(rest);
    if (workspace.tabs.size() > 1) workspace.order_pinned_first();
    // Runs after the pinned tabs are sorted to the front, since that step can shift the active
    // tab's index again.
    restore_active(workspace, active);
    if (moved_preview) workspace.preview.reset();
    workspace.raise_counters();
  });
}

WorkspaceDto set_table_mode(const EngineContext& engine, std::uint64_t id, TableMode mode) {
  return run_shell_command(engine, [&](Workspace& workspace) { workspace.set_table_mode(id, mode); });
}

}  // namespace vesk::engine
