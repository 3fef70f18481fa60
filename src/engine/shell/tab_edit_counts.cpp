/*
 * Carries staged row edits from the table states and kept drafts into the workspace's per-tab
 * counts, and sums up what closing would lose. A refresh runs update_counts inside
 * run_shell_frame: it gathers counts by connection, schema and table, matches them to table tabs,
 * then changes only the entries that differ, raising the revision so that the frame publishes.
 * unsaved_report refreshes first and then reads those counts under a workspace lock of its own.
 * Handles belong to connections while tabs name connections, so both paths go through the list of
 * open handles.
 */
#include "engine/shell/tab_edit_counts.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/connections/connection_keys.h"
#include "engine/sessions/open_handles.h"
#include "engine/shell/shell_frame.h"
#include "engine/state/engine_state.h"
#include "engine/state/shell_state.h"
#include "engine/tables/kept_drafts.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

namespace {

using TableOfKey = std::tuple<std::string_view, std::string_view, std::string_view>;
using OpenHandles = std::vector<std::pair<std::uint64_t, std::string>>;

// The count of a table open nowhere on its connection: its kept draft's
// changes, when it holds any.
std::optional<std::uint64_t> kept_count(const EngineState& engine, const Tab& tab, const TabKind::Table& table,
                                        const OpenHandles& open) {
  if (is_pseudo_table_schema(table.schema)) return std::nullopt;
  // The caller gets here only when no staged count was filed for the tab's table. If the table
  // still has a view on one of this connection's handles, the open view decides and a kept draft
  // is not counted.
  for (const auto& [handle, connection] : open) {
    if (connection == tab.connection_id && engine.tables->has_view(handle, TableKey{table.schema, table.name, handle})) {
      return std::nullopt;
    }
  }
  std::string database;
  // Drafts are filed per database, so the tab's own database is used first and the connection's
  // current one only when the tab has none yet.
  if (tab.database) {
    database = *tab.database;
  } else if (auto current = connection_current_database(engine, tab.connection_id)) {
    database = std::move(*current);
  }
  const auto key = kept_draft_key_of(tab.connection_id, database, table.schema, table.name);
  if (!key) return std::nullopt;
  KeptDrafts& kept = engine.tables->kept_drafts();
  // Taken with the workspace lock already held, so code holding this mutex must not go on to take
  // the workspace lock.
  std::lock_guard guard(kept.mutex);
  auto it = kept.map.find(*key);
  if (it == kept.map.end()) return std::nullopt;
  const std::uint64_t count = kept_draft_staged_counts(it->second).total();
  if (count == 0) return std::nullopt;
  return count;
}

// Workspace lock held.
void update_counts(const EngineState& engine, Workspace& workspace) {
  const OpenHandles open = list_open_handles(engine);
  // The views here and in `filed` point into `open` and `staged`, which must stay alive and
  // unchanged until the function ends.
  std::map<std::uint64_t, std::string_view> connection_of;
  for (const auto& [handle, connection] : open) connection_of.emplace(handle, connection);

  const std::map<TableKey, std::uint64_t> staged = engine.tables->staged_counts();
  std::map<TableOfKey, std::uint64_t> filed;
  for (const auto& [table, count] : staged) {
    auto connection = connection_of.find(table.handle);
    if (connection == connection_of.end()) continue;
    auto [it, fresh] = filed.try_emplace(TableOfKey{connection->second, table.schema, table.name}, count);
    // One table can be staged under several handles of the same connection. The larger count wins
    // and they are not added up: 2 and 5 give 5.
    if (!fresh) it->second = std::max(it->second, count);
  }

  std::map<std::uint64_t, std::uint64_t> counts;  // ascending by tab id
  for (const Tab& tab : workspace.tabs) {
    const auto* table = tab.kind.as<TabKind::Table>();
    if (!table) continue;
    if (auto it = filed.find(TableOfKey{tab.connection_id, table->schema, table->name}); it != filed.end()) {
      counts.emplace(tab.id, it->second);
    } else if (auto kept = kept_count(engine, tab, *table, open)) {
      counts.emplace(tab.id, *kept);
    }
  }

  // A missing entry reads as 0. With 3 stored, a count of 5 overwrites it, a count of 0 erases it,
  // and a count of 3 leaves the revision alone.
  for (const auto& [id, count] : counts) {
    auto entry = workspace.staged_edits.find(id);
    const std::uint64_t stored = entry == workspace.staged_edits.end() ? 0 : entry->second;
    if (stored == count) continue;
    if (count > 0) {
      workspace.staged_edits[id] = count;
      // A tab that gains edits stops being the preview. Only this part raises save_generation; a
      // changed count by itself raises just the revision.
      if (workspace.preview == id) {
        workspace.preview.reset();
        ++workspace.save_generation;
      }
    } else {
      // `entry` is valid here: the count is 0 and differs from the stored one, so an entry was
      // found.
      workspace.staged_edits.erase(entry);
    }
    ++workspace.revision;
  }
  // Removes counts of tabs that got none above, such as a table tab whose staged work is gone or a
  // tab no longer in the strip. erase returns the next iterator, so the loop advances only in the
  // other branch.
  for (auto it = workspace.staged_edits.begin(); it != workspace.staged_edits.end();) {
    if (!counts.contains(it->first) && it->second > 0) {
      it = workspace.staged_edits.erase(it);
      ++workspace.revision;
    } else {
      ++it;
    }
  }
}

}  // namespace

void refresh_tab_edit_counts(const EngineState& engine) {
  if (!engine.shell || !engine.tables) return;
  const std::set<std::string> known_keys = copy_known_keys(engine);
  (void)run_shell_frame(engine, known_keys, [&](Workspace& workspace) { update_counts(engine, workspace); });
}

std::optional<ClosePrompt> unsaved_report(const EngineState& engine) {
  // Must come before the workspace lock below, because the refresh takes that lock itself.
  refresh_tab_edit_counts(engine);
  const OpenHandles open = list_open_handles(engine);
  // Copied out under its own mutex first, so that this mutex is not held together with the
  // workspace lock.
  std::set<TableKey> unkept;
  {
    KeptDrafts& kept = engine.tables->kept_drafts();
    std::lock_guard guard(kept.unkept_mutex);
    unkept = kept.unkept;
  }

  std::lock_guard guard(engine.shell->workspace_mutex);
  const Workspace& workspace = engine.shell->workspace;
  auto draft_unkept = [&](const Tab& tab) {
    const auto* table = tab.kind.as<TabKind::Table>();
    if (!table) return false;
    for (const auto& [handle, connection] : open) {
      if (connection == tab.connection_id && unkept.contains(TableKey{table->schema, table->name, handle})) {
        return true;
      }
    }
    return false;
  };

  UnsavedWork work;
  std::vector<std::uint64_t> ids;
  for (const Tab& tab : workspace.tabs) {
    const bool transaction = workspace.in_transaction.contains(tab.id);
    const bool running = workspace.running.contains(tab.id);
    bool edits = false;
    // Edits are not counted separately for a tab in a transaction. A tab with both a transaction
    // and a running query adds one to each of those numbers but only one to `tabs`, and its id is
    // listed once.
    if (!transaction && draft_unkept(tab)) {
      auto staged = workspace.staged_edits.find(tab.id);
      edits = staged != workspace.staged_edits.end() && staged->second > 0;
    }
    if (running) ++work.running;
    if (transaction) ++work.transactions;
    if (edits) ++work.edits;
    if (transaction || running || edits) {
      ++work.tabs;
      ids.push_back(tab.id);
    }
  }
  if (work.tabs == 0) return std::nullopt;
  return close_prompt_of(std::move(ids), work);
}

}  // namespace vesk::engine
