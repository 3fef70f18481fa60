/*
 * Counts the staged table work on core handles and retires a handle when its use ends. The counts
 * build on each other: a connection adds up its handles, a handle adds up its listed tables, and
 * that list comes from kept drafts and loaded views together. Releasing queues the core closes,
 * takes the handle's record out of the shared table, drops views and jobs bound to the handle, and
 * only then announces the change. It does not consult the counts, so a caller that cares about
 * unsaved edits asks first.
 */
#include "engine/sessions/release_handles.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "core/bridge/core_client.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/store/job_registry.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

namespace {

// Draft keys come first, then the view keys not among them, so a table with both a draft and a
// view is counted once.
std::vector<TableKey> table_keys_of(const EngineState& engine, std::uint64_t handle) {
  std::vector<TableKey> keys = engine.tables->kept_draft_keys_of(handle);
  for (TableKey& key : engine.tables->view_keys_of(handle)) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  }
  return keys;
}

// Jobs that only make sense while their handle is open.
bool is_server_tool(const JobKind& kind) {
  static constexpr std::array<std::string_view, 7> tools = {"kill",      "roles",      "schemaGraph", "serverStats",
                                                           "structure", "processes", "databases"};
  return kind.tag == JobKind::Tag::Tool && std::find(tools.begin(), tools.end(), kind.text()) != tools.end();
}

// `matches` is a plain function pointer, so a lambda passed here cannot capture; the handle is
// compared in the loop instead.
void cancel_jobs_of(const EngineState& engine, std::uint64_t handle, bool (*matches)(const JobKind&)) {
  for (const JobListing& job : jobs_snapshot(*engine.jobs)) {
    if (job.scope.conn == handle && matches(job.kind)) engine.jobs->cancel(job.job_id);
  }
}

}  // namespace

StagedWork staged_work_of_connection(const EngineState& engine, std::string_view key) {
  StagedWork staged;
  for (std::uint64_t handle : handles_of_connection(engine, key)) {
    const StagedWork work = staged_work_of_handle(engine, handle);
    staged.tables += work.tables;
    staged.changes += work.changes;
    staged.saving += work.saving;
  }
  return staged;
}

std::vector<StagedTable> staged_tables_of_handle(const EngineState& engine, std::uint64_t handle) {
  std::vector<StagedTable> tables;
  for (TableKey& key : table_keys_of(engine, handle)) {
    TableStateView view = engine.tables->table_state_view(handle, key).value_or(TableStateView{});
    // A state with nothing staged has not taken its kept draft in.
    if (view.staged.total() == 0) {
      // The kept counts replace the zero and are not added to a state's own, so no edit counts
      // twice: nothing staged and a draft of 3 rows gives 3.
      if (auto kept = engine.tables->kept_draft_counts(handle, key)) view.staged = *kept;
    }
    const std::uint64_t changes = view.staged.total();
    // A table that is saving is listed even with 0 changes, so a save in progress still shows as
    // work.
    if (changes != 0 || view.saving) tables.push_back(StagedTable{std::move(key), changes, view.saving});
  }
  return tables;
}

StagedWork staged_work_of_handle(const EngineState& engine, std::uint64_t handle) {
  StagedWork work;
  for (const StagedTable& table : staged_tables_of_handle(engine, handle)) {
    ++work.tables;
    work.changes += table.changes;
    if (table.saving) ++work.saving;
  }
  return work;
}

std::vector<core::CoreReplyReceiver> release_core_handle(const EngineState& engine, std::uint64_t handle) {
  // Read before the views are removed below; the closing publish loop still needs the keys of
  // those views.
  const std::vector<TableKey> keys = table_keys_of(engine, handle);

  std::vector<core::CoreReplyReceiver> closes;
  closes.push_back(core::send_core_request(engine.core.requests, core::requests::CloseConnection{.connection = handle}));

  std::optional<OpenHandle> record;
  {
    auto& table = engine.sessions->handles();
    std::lock_guard guard(table.mutex);
    if (auto it = table.records.find(handle); it != table.records.end()) {
      // Moved out under the handle lock, so the timer and the second close are dealt with after it
      // is released. A repeated release finds no record and queues only the first close.
      record = std::move(it->second);
      table.records.erase(it);
    }
  }
  if (record) {
    if (record->relock_timer) record->relock_timer->abort();
    if (const auto* unlocked = record->lock.if_unlocked()) {
      closes.push_back(core::send_core_request(
          engine.core.requests, core::requests::CloseConnection{.connection = unlocked->writable_handle}));
    }
  }

  engine.tables->remove_handle_views(handle);
  engine.sessions->forget_handle_kind(handle);

  cancel_jobs_of(engine, handle, &is_server_tool);
  forget_catalog_views(engine, handle);
  cancel_jobs_of(engine, handle, [](const JobKind& kind) { return kind.tag == JobKind::Tag::Tool && kind.text() == "objects"; });
  cancel_jobs_of(engine, handle, [](const JobKind& kind) { return kind.tag == JobKind::Tag::Search; });

  // The session change first: the tab-session watcher closes the tabs' SQL
  // sessions of a handle that is gone.
  refresh_connection_tables(engine, handle);
  for (const TableKey& key : keys) engine.tables->publish(TableChange{handle, key});
  return closes;
}

}  // namespace vesk::engine
