#include "engine/tables/table_save.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/bridge/core_client.h"
#include "core/bridge/core_request.h"
#include "core/dialect/row_edits.h"
#include "core/dialect/save_plan.h"
#include "engine/runs/result_edit_scope.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/open_handles.h"
#include "engine/store/store_refusal.h"
#include "engine/tables/command_frame.h"
#include "engine/tables/pending_save.h"
#include "engine/tables/row_keys.h"
#include "engine/tables/table_state.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

namespace {

core::VeskError error_of(core::ErrorKind kind, std::string message) { return {kind, std::move(message)}; }

// The first check that stands in the way of a save, under the state's lock.
std::optional<core::VeskError> save_refusal(const TableState& state, std::span<const TableColumn> columns,
                                            bool editing_allowed) {
  if (state.closing) return core::VeskError::other(std::string(not_open_text));
  if (is_saving(state.save_state)) return core::VeskError::other(std::string(save_running_text));
  if (state.outcome_unknown) {
    return core::VeskError::other(std::string(outcome_in_doubt_text))
        .with_hint("The connection dropped while saving. Reload the rows to see what is there before you save again.");
  }
  EditAccess access = table_read_only_reason(state, columns);
  switch (access.form) {
    case EditAccess::Form::Editable:
      break;
    case EditAccess::Form::Locked:
      return error_of(core::ErrorKind::ReadOnly, locked_sentence(state.unlock_failure));
    case EditAccess::Form::Unavailable:
      return core::VeskError::other(std::string(unavailable_text));
    case EditAccess::Form::ReadOnly:
      return error_of(core::ErrorKind::ReadOnly, std::move(access.reason));
  }
  if (!editing_allowed) return core::VeskError::other(std::string(unavailable_text));
  std::size_t clashing = 0;
  for (const auto& [key, entries] : state.clashes) clashing += entries.size();
  if (clashing > 0) {
    return error_of(core::ErrorKind::Conflict, clash_count_text(clashing)).with_hint("Pick which to keep in Review, then save.");
  }
  return std::nullopt;
}

std::vector<core::CellEdit> cell_edits(std::span<const TableColumn> columns, const RowValues& values,
                                       const std::vector<std::size_t>& positions) {
  std::vector<core::CellEdit> edits;
  edits.reserve(positions.size());
  for (const std::size_t i : positions) {
    if (i < columns.size() && i < values.size()) edits.push_back({columns[i].name, values[i]});
  }
  return edits;
}

struct StagedLists {
  std::vector<core::RowUpdate> updates;
  std::vector<core::RowInsert> inserts;
  std::vector<core::RowDelete> deletes;

  bool empty() const { return updates.empty() && inserts.empty() && deletes.empty(); }
};

// The positions of the loaded values a row is compared by before it is
// deleted: all but binary values, which are held as markers, not as the
// database has them.
std::vector<std::size_t> compared_positions(const RowValues& values) {
  std::vector<std::size_t> compared;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!is_binary_marker(values[i])) compared.push_back(i);
  }
  return compared;
}

// A table keyed by SQLite's implicit rowid: a VACUUM (or any rebuild)
// renumbers its rows, so the rowid alone may name another row by now.
bool keyed_by_implicit_rowid(std::span<const TableColumn> columns) {
  return std::ranges::any_of(columns, [](const TableColumn& c) { return is_key_column(c) && c.data_type == "ROWID"; });
}

// The draft as the core's row edits; none when a new row has a cell that
// does not fit its column. A row also marked for deletion is only deleted.
std::optional<StagedLists> staged_lists(const TableDraft& draft, std::span<const TableColumn> columns) {
  const bool whole_row = keyed_by_implicit_rowid(columns);
  StagedLists lists;
  lists.updates.reserve(draft.updates.size());
  lists.inserts.reserve(draft.inserts.size());
  lists.deletes.reserve(draft.deletes.size());
  for (const auto& [key, row] : draft.updates) {
    if (draft.deletes.contains(key)) continue;
    std::vector<std::size_t> changed = changed_columns_of_row(row);
    if (changed.empty()) continue;
    // The loaded values of the changed cells guard the update: a row that
    // someone else changed meanwhile is not overwritten. Under a rowid that
    // may have been renumbered, every loaded value guards it, as for a
    // delete, so the update lands on the row shown or on none.
    const std::vector<std::size_t> guarded = whole_row ? compared_positions(row.original) : changed;
    lists.updates.push_back({key, cell_edits(columns, row.values, changed), cell_edits(columns, row.original, guarded)});
  }
  for (const NewRow& row : draft.inserts) {
    InsertCheck checked = check_insert_cell(row.cells, columns);
    if (!checked.clean()) return std::nullopt;
    core::RowInsert insert;
    insert.cells.reserve(checked.cells.size());
    for (CheckedCell& cell : checked.cells) insert.cells.push_back({std::move(cell.column), std::move(cell.value)});
    lists.inserts.push_back(std::move(insert));
  }
  for (const auto& [key, values] : draft.deletes) {
    lists.deletes.push_back({key, cell_edits(columns, values, compared_positions(values))});
  }
  return lists;
}

core::VeskError unmarked_save_error(const StoreError& error) {
  if (auto cause = store_refusal_of(error)) {
    return core::VeskError::other(store_refusal_text(*cause, "nothing was sent")).with_detail(error.what());
  }
  return core::VeskError::other("VESK could not write to its own database (" + error.what() +
                                "), so nothing was sent.");
}

struct SaveStart {
  std::optional<core::VeskError> refused;
  std::optional<TableChanges> nothing_to_send;
  std::optional<SaveRecord> record;
  StagedLists lists;
  // An edited result's lists, split by source table.
  std::optional<std::vector<core::TableEdits>> result_edits;
};

}  // namespace

std::string clash_count_text(std::size_t values) {
  if (values == 1) return "1 value was also changed in the database.";
  return std::to_string(values) + " values were also changed in the database.";
}

base::Async<core::Result<SavedTable>> save_table_edits(EngineContext engine, std::uint64_t handle, std::string schema,
                                                       std::string name) {
  EditTargetResult target = open_table_for_edit(*engine, handle, schema, name);
  if (auto* refusal = std::get_if<std::string>(&target)) co_return std::unexpected(core::VeskError::other(*refusal));
  std::vector<TableColumn> columns = std::move(std::get<EditTarget>(target).columns);
  const std::optional<std::uint64_t> editing = editing_allowed(*engine, handle);
  const SharedBoundResult bound = find_bound_result(*engine->tables, table_key(handle, schema, name));

  SaveStart start;
  {
    std::shared_ptr<TableState> state = table_state_get_or_open(*engine->tables, handle, schema, name);
    std::lock_guard guard(state->mutex);
    refresh_locked_state(*engine, handle, *state, columns);
    start.refused = save_refusal(*state, columns, editing.has_value());
    if (start.refused) co_return std::unexpected(std::move(*start.refused));
    std::optional<StagedLists> lists = staged_lists(state->draft, columns);
    if (!lists) {
      core::VeskError misfit =
          core::VeskError::other(std::string(new_row_misfit_text)).with_hint("Open the new row in the changes bar and fix it.");
      state->save_state = save_failure_from_error(misfit);
      finish_table_frame(*engine, handle, schema, name, *state, columns);
      co_return std::unexpected(std::move(misfit));
    }
    if (lists->empty()) {
      finish_table_frame(*engine, handle, schema, name, *state, columns);
      start.nothing_to_send = table_edit_reply(compute_staged_view(*state, columns));
    } else {
      if (bound) {
        auto split = result_save_edits(*bound, lists->updates, lists->inserts, lists->deletes);
        if (!split) {
          state->save_state = save_failure_from_error(split.error());
          finish_table_frame(*engine, handle, schema, name, *state, columns);
          co_return std::unexpected(std::move(split.error()));
        }
        start.result_edits = std::move(*split);
      }
      start.lists = std::move(*lists);
      start.record = SaveRecord{handle, schema, name, columns, begin_table_save(*state), *editing};
      start.record->sender = state;
      // Every viewer sees Saving before the request goes out.
      finish_table_frame(*engine, handle, schema, name, *state, columns);
      if (!state->kept_save_sent && state->kept_write_error) {
        // Sent without its mark on disk, a save that ends with the process
        // would come back as plain unsaved work and be applied twice.
        core::VeskError refusal = unmarked_save_error(*state->kept_write_error);
        state->edited_while_saving.clear();
        state->saving_new_rows.clear();
        state->save_state = save_failure_from_error(refusal);
        finish_table_frame(*engine, handle, schema, name, *state, columns);
        co_return std::unexpected(std::move(refusal));
      }
      // Listed as out before the lock goes: a state opened for the table
      // from now on, on this handle or a later one, shows Saving until the
      // answer is merged.
      OutstandingSave out;
      out.table = save_table_identity(*engine, handle, schema, name);
      out.handle = handle;
      out.save_handle = *editing;
      out.draft = start.record->draft;
      for (const NewRow& row : out.draft->inserts) out.top_new_row_id = std::max(out.top_new_row_id, row.id);
      start.record->table = out.table;
      start.record->save_id = engine->tables->add_outstanding_save(std::move(out));
      state->own_save = start.record->save_id;
    }
  }
  if (start.nothing_to_send) co_return SavedTable{SaveCounts{}, std::move(*start.nothing_to_send)};

  rearm_relock_timer(engine, handle);
  auto request = [&]() -> core::CoreRequest {
    if (start.result_edits) {
      core::requests::SaveRowEdits edits;
      edits.connection = start.record->save_handle;
      edits.edits = std::move(*start.result_edits);
      return edits;
    }
    core::requests::ApplyRowBatch batch;
    batch.connection = start.record->save_handle;
    batch.table = core::TableRef{schema, name};
    batch.updates = std::move(start.lists.updates);
    batch.inserts = std::move(start.lists.inserts);
    batch.deletes = std::move(start.lists.deletes);
    // The key the table had when the owner was shown these rows: the core
    // refuses the save once the table is keyed otherwise.
    batch.key_columns = core::key_column_names(start.record->columns);
    return batch;
  };
  // A run the core can stop: a close of the connection cancels it and waits
  // for what the database then did, so the answer still comes and settles
  // the draft. From here the pending save alone holds the record and the
  // reply slot: if this task ends before the answer, it still reaches the
  // merge.
  const std::uint64_t run_id = next_request_id(*engine);
  PendingSave pending(engine, std::move(*start.record),
                      core::send_core_request(engine->core.requests, core::cancellable(run_id, request())));
  SaveOutcome outcome = co_await pending.answer();
  core::Result<TableChanges> merged = apply_save_outcome(engine, pending.record(), outcome, true);
  if (!merged) co_return std::unexpected(std::move(merged.error()));
  co_return SavedTable{outcome.value_or(SaveCounts{}), std::move(*merged)};
}

}  // namespace vesk::engine
