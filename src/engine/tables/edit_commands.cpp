/*
 * Changes a table's staged work through two routes. Staging and discarding hand run_table_command
 * a lambda that edits the state and returns a refusal text or nothing, while undo and redo lock
 * the state themselves and move steps between its two history lists. Closing collects what it
 * needs under the state's lock, then cancels requests, publishes and frees memory after letting go
 * of it.
 */
#include "engine/tables/edit_commands.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <variant>

#include "engine/sessions/core_requests.h"
#include "engine/state/engine_state.h"
#include "engine/tables/open_table_views.h"
#include "engine/tables/table_state.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

namespace {

// Both flags are on for the two commands that may refuse; plain_command turns both off for the
// discarding ones, whose callers expect changes and no refusal.
TableCommand write_command(const OpenTableRef& table) { return {table.handle, table.schema, table.name, true, true}; }
TableCommand plain_command(const OpenTableRef& table) { return {table.handle, table.schema, table.name, false, false}; }

// A command that never refuses gives the changes.
TableChanges changes_of(TableCommandResult result) { return std::get<TableChanges>(std::move(result)); }

enum class HistoryStep : std::uint8_t { Undo, Redo };

// Undo and redo are one move in opposite directions. The columns are fetched and the state is
// found or opened before the state's lock is taken.
TableChanges step_history(const EngineState& engine, const OpenTableRef& table, HistoryStep step) {
  std::vector<TableColumn> columns = open_table_columns(engine, table.handle, table.schema, table.name);
  std::shared_ptr<TableState> state = table_state_get_or_open(*engine.tables, table.handle, table.schema, table.name);
  std::shared_ptr<const StagedView> view;
  {
    std::lock_guard guard(state->mutex);
    refresh_locked_state(engine, table.handle, *state, columns);
    // During a save the draft and both history lists stay as they are, but the frame is still
    // finished below, so the caller gets a current view either way.
    if (!is_saving(state->save_state)) {
      auto move_draft = [&](auto& from, auto& to) {
        if (from.empty()) return;
        // The step is moved out before pop_back destroys its slot. With undo [A, B] and redo
        // empty, an undo applies B and leaves undo [A] and redo [B'], where B' holds what B
        // replaced; a redo then applies B' and puts its reverse back on undo. An empty list makes
        // the command do nothing.
        DraftStep taken = std::move(from.back());
        from.pop_back();
        // Applied, the step holds what it replaced: the way back.
        apply_draft_step(state->draft, state->undo_base, taken);
        to.push_back(std::move(taken));
      };
      if (step == HistoryStep::Undo) {
        move_draft(state->undo, state->redo);
      } else {
        move_draft(state->redo, state->undo);
      }
    }
    // The draft equals its base here, so the frame's tail records no step.
    view = finish_table_frame(engine, table.handle, table.schema, table.name, *state, columns);
  }
  // The view is shared and const, so the reply can be built after the lock is released.
  return table_edit_reply(*view);
}

}  // namespace

TableCommandResult stage_cell_edit(const EngineState& engine, const OpenTableRef& table, const RowKey& key,
                                   std::string_view column, const Cell& value) {
  return run_table_command(engine, write_command(table), [&](TableEdit& edit) {
    return stage_cell_update(edit.state, edit.engine_kind, edit.columns, key, column, value);
  });
}

TableCommandResult stage_row_deletes(const EngineState& engine, const OpenTableRef& table,
                                     std::span<const RowKey> keys) {
  return run_table_command(engine, write_command(table), [&](TableEdit& edit) -> std::optional<std::string> {
    // All keys are checked before the first mark is set: if the third of three keys is refused,
    // the first two stay unmarked as well.
    auto rows = collect_rows_to_delete(edit.state, keys);
    if (auto* refusal = std::get_if<std::string>(&rows)) return std::move(*refusal);
    // Marking a row again overwrites the values kept for it. A staged update of the same row stays
    // in the draft; the review list leaves it out while the deletion stands.
    for (auto& [key, values] : std::get<RowsToDelete>(rows)) edit.state.draft.deletes[key] = std::move(values);
    return std::nullopt;
  });
}

// The lambda must keep returning no refusal: changes_of uses std::get, which throws if the result
// holds the other alternative.
TableChanges discard_row(const EngineState& engine, const OpenTableRef& table, const RowKey& key) {
  return changes_of(run_table_command(engine, plain_command(table), [&](TableEdit& edit) -> std::optional<std::string> {
    // Only the update and the records kept beside it go; a deletion mark on the same row stays.
    // Erasing a key that is absent does nothing.
    edit.state.draft.updates.erase(key);
    edit.state.clashes.erase(key);
    edit.state.edited_while_saving.erase(key);
    return std::nullopt;
  }));
}

// A refusal is swallowed here, so the caller gets ordinary changes with the row still in place. An
// unknown id removes nothing either.
TableChanges remove_insert_row(const EngineState& engine, const OpenTableRef& table, std::uint64_t id) {
  return changes_of(run_table_command(engine, plain_command(table), [&](TableEdit& edit) -> std::optional<std::string> {
    // A new row that a running save holds stays: the save removes it by id.
    if (new_row_change_refusal(edit.state, id)) return std::nullopt;
    std::erase_if(edit.state.draft.inserts, [id](const NewRow& row) { return row.id == id; });
    return std::nullopt;
  }));
}

TableChanges discard_staged(const EngineState& engine, const OpenTableRef& table) {
  return changes_of(run_table_command(engine, plain_command(table), [](TableEdit& edit) -> std::optional<std::string> {
    TableState& state = edit.state;
    // The undo base is left alone, so the emptied draft differs from it and one undo can bring the
    // work back.
    state.draft = TableDraft{};
    // These lie beside the draft in the state, so assigning an empty draft does not reset them.
    state.clashes.clear();
    state.edited_while_saving.clear();
    state.schema_changed = false;
    state.structure_lock.reset();
    return std::nullopt;
  }));
}

TableChanges undo_staged(const EngineState& engine, const OpenTableRef& table) {
  return step_history(engine, table, HistoryStep::Undo);
}

TableChanges redo_staged(const EngineState& engine, const OpenTableRef& table) {
  return step_history(engine, table, HistoryStep::Redo);
}

// A table without a state still has its result unbound and its open entry forgotten; there is
// nothing to cancel or publish for it.
void close_table_state(const EngineState& engine, const OpenTableRef& table) {
  const TableKey key = table_key(table.handle, table.schema, table.name);
  engine.tables->unbind_result(key);
  std::shared_ptr<TableState> state = table_state_get(*engine.tables, table.handle, table.schema, table.name);
  if (!state) {
    forget_open_table(engine, table.handle, table.schema, table.name);
    return;
  }
  // Filled under the lock and used after it, so no cancel or publication is sent while the state
  // is locked.
  std::vector<std::uint64_t> to_cancel;
  std::shared_ptr<const StagedView> emptied;
  std::size_t held_rows = 0;
  {
    std::lock_guard guard(state->mutex);
    // Counted before loaded_rows is cleared below, because release_table_heap needs the number at
    // the very end.
    held_rows = table_state_rows(*state);
    // Others may still hold this state through their own shared pointer; the flag tells them,
    // under the lock, that it is going away.
    state->closing = true;
    for (auto& [view, ids] : state->running_requests) to_cancel.insert(to_cancel.end(), ids.begin(), ids.end());
    state->running_requests.clear();
    for (auto& [job, entry] : state->job_requests) {
      to_cancel.insert(to_cancel.end(), entry.further.begin(), entry.further.end());
      if (entry.in_flight) to_cancel.push_back(*entry.in_flight);
    }
    state->job_requests.clear();
    for (auto& [grid, entry] : state->grid_queries) {
      to_cancel.insert(to_cancel.end(), entry.in_flight.begin(), entry.in_flight.end());
      // The request id means something only while the count is running; in any other status there
      // is no count request to cancel.
      if (entry.filtered.status == FilteredCount::Status::Running) to_cancel.push_back(entry.filtered.request_id);
    }
    state->grid_queries.clear();
    const bool had_view = state->cached_view != nullptr;
    // The revision moves only if a view existed: at revision 7 the empty view goes out as 8, so it
    // differs from the one already shown. Without an earlier view the number stays and nothing is
    // published.
    if (had_view) state->revision.fetch_add(1);
    TableState empty;
    // The access fields are carried over so that the empty view still reports whether the table
    // can be edited, and why not.
    empty.own_access = state->own_access;
    empty.connection_access = state->connection_access;
    empty.unlock_failure = state->unlock_failure;
    StagedView view = compute_staged_view(empty, {});
    view.rev = state->revision.load();
    state->cached_view = std::make_shared<const StagedView>(std::move(view));
    state->loaded_rows.clear();
    state->loaded_bytes = 0;
    if (had_view) emptied = state->cached_view;
  }
  // The registry's lock is never taken under a state's.
  engine.tables->close(key);
  forget_open_table(engine, table.handle, table.schema, table.name);
  for (const std::uint64_t id : to_cancel) send_cancel(engine, id);
  if (emptied) publish_table_state(engine, TableViewChange{table.handle, key, std::move(emptied)});
  // This reference is dropped first, so that the state's memory can already be free when the heap
  // is released.
  state.reset();
  release_table_heap(held_rows);
}

StagedView table_state_view(const EngineState& engine, const OpenTableRef& table) {
  std::vector<TableColumn> columns = open_table_columns(engine, table.handle, table.schema, table.name);
  std::shared_ptr<TableState> state = table_state_get_or_open(*engine.tables, table.handle, table.schema, table.name);
  std::lock_guard guard(state->mutex);
  // Access is read afresh and stored in the state, because compute_staged_view takes it from
  // there.
  auto [access, unlock_failure] = read_edit_access(engine, table.handle);
  state->connection_access = std::move(access);
  state->unlock_failure = std::move(unlock_failure);
  return compute_staged_view(*state, columns);
}

}  // namespace vesk::engine
