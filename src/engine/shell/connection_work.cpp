/*
 * Adds up the work that would be lost if a connection key closed, and drops the kept drafts of a
 * key. key_unsaved_work gathers the staged tables of the key's handles, then matches them against
 * the workspace tabs under the workspace lock. closed_key_kept_work reads the kept drafts instead
 * and gives a count only for a key without handles, so the connection tasks add both results for
 * each key.
 */
#include "engine/shell/connection_work.h"

#include <algorithm>
#include <mutex>

#include "engine/connections/connection_keys.h"
#include "engine/connections/open_databases.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/release_handles.h"
#include "engine/state/shell_state.h"
#include "engine/tables/kept_drafts.h"
#include "engine/tables/table_states.h"
#include "engine/workspace/workspace.h"

namespace vesk::engine {

namespace {

// Whether a Table tab among `ids` shows the table and counts as edited.
bool counted_by_tab(const Workspace& workspace, const std::vector<std::uint64_t>& ids, const TableKey& table) {
  return std::ranges::any_of(ids, [&](std::uint64_t id) {
    const Tab* tab = workspace.find_tab(id);
    if (!tab) return false;
    const auto* shown = tab->kind.as<TabKind::Table>();
    if (!shown || shown->schema != table.schema || shown->name != table.name) return false;
    // A tab inside a transaction does not vouch for its table's edits here, so unless another tab
    // does, key_unsaved_work adds the table as an item of its own.
    if (workspace.in_transaction.contains(id)) return false;
    const auto staged = workspace.staged_edits.find(id);
    return staged != workspace.staged_edits.end() && staged->second > 0;
  });
}

constexpr char unit_separator = '\x1f';

std::string draft_prefix(std::string_view key) {
  std::string prefix(key);
  // The separator marks the end of the key: without it the prefix "7" would also match the drafts
  // of "70" and "7@a".
  prefix.push_back(unit_separator);
  return prefix;
}

}  // namespace

UnsavedWork closed_key_kept_work(const EngineState& engine, std::string_view key) {
  UnsavedWork work;
  if (!handles_of_connection(engine, key).empty()) return work;
  const std::string prefix = draft_prefix(key);
  KeptDrafts& kept = engine.tables->kept_drafts();
  std::lock_guard guard(kept.mutex);
  // The map is ordered by key, so the entries sharing the prefix lie side by side: lower_bound
  // finds the first and the walk stops at the first that differs.
  for (auto it = kept.map.lower_bound(prefix); it != kept.map.end() && it->first.starts_with(prefix); ++it) {
    const std::uint64_t changes = kept_draft_staged_counts(it->second).total();
    // A draft without changes loses nothing. Two drafts with 3 and 0 changes give tabs 1, edits 1
    // and staged.changes 3.
    if (changes == 0) continue;
    ++work.tabs;
    ++work.edits;
    ++work.staged.tables;
    work.staged.changes += changes;
  }
  return work;
}

void drop_key_drafts(const EngineState& engine, std::string_view key) {
  const std::string prefix = draft_prefix(key);
  KeptDrafts& kept = engine.tables->kept_drafts();
  std::lock_guard guard(kept.mutex);
  // A draft whose save went out stays: what the save wrote is not known,
  // and only its mark refuses a second save of the same rows.
  const auto removed = std::erase_if(kept.map, [&](const auto& entry) {
    return std::string_view(entry.first).starts_with(prefix) && !entry.second.save_sent;
  });
  // Runs with the drafts mutex still held, so the map cannot change while it is being saved;
  // nothing is saved when no entry went.
  if (removed > 0) save_kept_drafts(engine, kept.map);
}

UnsavedWork key_unsaved_work(const EngineState& engine, std::string_view key, bool include_edits) {
  std::vector<StagedTable> tables;
  for (std::uint64_t handle : handles_of_connection(engine, key)) {
    for (StagedTable& table : staged_tables_of_handle(engine, handle)) tables.push_back(std::move(table));
  }

  std::lock_guard guard(engine.shell->workspace_mutex);
  const Workspace& workspace = engine.shell->workspace;
  std::vector<std::uint64_t> ids;
  for (const Tab& tab : workspace.tabs) {
    if (tab.connection_id == key) ids.push_back(tab.id);
  }
  UnsavedWork work = count_unsaved_work(workspace, ids, include_edits);
  for (const StagedTable& table : tables) {
    ++work.staged.tables;
    work.staged.changes += table.changes;
    if (table.saving) ++work.staged.saving;
    // A table with 4 changes that an edited tab already covers adds only to the staged figures;
    // without such a tab it also raises tabs and edits by one. With include_edits off the tab
    // count holds no edits, so each table is added.
    if (include_edits && counted_by_tab(workspace, ids, table.table)) continue;
    ++work.tabs;
    ++work.edits;
    if (table.saving) ++work.running;
  }
  return work;
}

std::vector<std::string> connection_keys_of(const EngineState& engine, std::string_view connection_id) {
  // The id stands first even when no database is open; end_removed_connection skips index 0 on the
  // strength of that.
  std::vector<std::string> keys{std::string(connection_id)};
  for (std::string& key : open_databases_of_connection(*engine.store, connection_id)) keys.push_back(std::move(key));
  return keys;
}

void add_unsaved_work(UnsavedWork& sum, const UnsavedWork& more) {
  sum.tabs += more.tabs;
  sum.transactions += more.transactions;
  sum.edits += more.edits;
  sum.running += more.running;
  sum.staged.tables += more.staged.tables;
  sum.staged.changes += more.staged.changes;
  sum.staged.saving += more.staged.saving;
}

UnsavedWork unsaved_work_of_report(const CloseReport& report) {
  UnsavedWork work;
  work.tabs = report.open_work;
  work.transactions = report.uncommitted_transactions;
  work.edits = report.unsaved_edits;
  work.running = report.running_queries;
  work.staged = StagedWork{report.staged_tables, report.staged_changes, report.tables_saving};
  return work;
}

}  // namespace vesk::engine
