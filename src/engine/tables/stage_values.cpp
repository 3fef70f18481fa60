#include "engine/tables/stage_values.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/text/utf8.h"
#include "core/dialect/cell_checks.h"
#include "core/dialect/save_plan.h"
#include "engine/sessions/open_handles.h"
#include "engine/store/store_error.h"
#include "engine/tables/command_frame.h"
#include "engine/tables/open_table_views.h"
#include "engine/tables/row_json.h"
#include "engine/tables/row_keys.h"
#include "engine/tables/table_state.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

namespace {

// "t" over "true" is no change: a bool cell keeps the original's spelling
// when both read as the same truth value.
void keep_bool_spelling(std::span<const TableColumn> columns, const RowValues& original, RowValues& values) {
  for (std::size_t i = 0; i < columns.size() && i < original.size() && i < values.size(); ++i) {
    if (columns[i].value_class != ValueKind::Bool || !original[i] || !values[i]) continue;
    const auto was = parse_bool_text(*original[i]);
    if (was && was == parse_bool_text(*values[i])) values[i] = original[i];
  }
}

bool has_staged_work(const TableState& state, const RowKey& key) {
  return state.draft.updates.contains(key) || state.draft.deletes.contains(key);
}

void recompute_loaded_bytes(TableState& state) {
  state.loaded_bytes = 0;
  for (const auto& [key, row] : state.loaded_rows) state.loaded_bytes += row.size;
}

void refilter_clashes(TableState& state, const RowKey& key, const StagedRow* row,
                      std::vector<ClashEntry> fresh) {
  std::vector<ClashEntry> merged;
  if (auto it = state.clashes.find(key); it != state.clashes.end()) {
    merged = std::move(it->second);
    state.clashes.erase(it);
  }
  std::erase_if(merged, [&](const ClashEntry& clash) {
    const bool replaced = std::ranges::any_of(fresh, [&](const ClashEntry& f) { return f.column == clash.column; });
    const bool still_differs = row && clash.column < row->values.size() && clash.column < row->original.size() &&
                               row->values[clash.column] != row->original[clash.column];
    return replaced || !still_differs;
  });
  for (ClashEntry& entry : fresh) merged.push_back(std::move(entry));
  std::ranges::sort(merged, {}, &ClashEntry::column);
  if (!merged.empty()) state.clashes.emplace(key, std::move(merged));
}

// A row's values into a loaded entry: moved from a load that gives its rows
// away; copied from one whose caller keeps them, cell by cell into the
// entry's own strings, so that a page loaded again allocates nothing.
void take_values(RowValues& into, RowValues& from) { into = std::move(from); }
void take_values(RowValues& into, const RowValues& from) {
  into.resize(from.size());
  for (std::size_t i = 0; i < from.size(); ++i) into[i] = from[i];
}
RowValues taken(RowValues& row) { return std::move(row); }
RowValues taken(const RowValues& row) { return row; }

// Each row's key read from its values; none for a row without a whole key.
auto keys_read(std::span<const TableColumn> columns) {
  return [positions = row_key_positions(columns), count = columns.size()](
             std::size_t, const RowValues& row) -> std::optional<RowKey> {
    RowKeyResult key = row_key_at(positions, count, row);
    if (auto* formed = std::get_if<RowKey>(&key)) return std::move(*formed);
    return std::nullopt;
  };
}

// `Rows` is the load's own vector, whose rows are moved in, or a span of
// rows the caller keeps, which are copied. `key_of(at, row)` gives the key
// of the row at `at`.
template <class Rows, class KeyOf>
void merge_rows(TableState& state, std::span<const TableColumn> columns, Rows& rows, KeyOf key_of,
                std::uint64_t query_seq) {
  const bool keep_rows = has_row_key(columns) && state.own_access.form != EditAccess::Form::ReadOnly;
  std::vector<std::uint64_t> sizes;
  if (!keep_rows) {
    state.loaded_rows.clear();
    state.loaded_bytes = 0;
  } else {
    sizes.reserve(rows.size());
    std::uint64_t incoming = 0;
    for (const RowValues& row : rows) incoming += sizes.emplace_back(row_size(row));
    if (state.loaded_bytes + incoming > loaded_rows_budget) {
      std::erase_if(state.loaded_rows, [&](const auto& entry) { return !has_staged_work(state, entry.first); });
      recompute_loaded_bytes(state);
    }
  }
  auto& loaded = state.loaded_rows;
  // The entry of the row before, while it is stored: a page comes in key
  // order more often than not, and then each row's place is right after it.
  auto previous = loaded.end();
  for (std::size_t at = 0; at < rows.size(); ++at) {
    auto& row = rows[at];
    std::optional<RowKey> found_key = key_of(at, row);
    if (!found_key) continue;
    RowKey& key = *found_key;
    auto place = loaded.end();
    if (previous != loaded.end() && previous->first < key &&
        (std::next(previous) == loaded.end() || !(std::next(previous)->first < key))) {
      place = std::next(previous);
    } else {
      place = loaded.lower_bound(key);
    }
    const bool stored = place != loaded.end() && place->first == key;
    previous = stored ? place : loaded.end();
    if (stored && place->second.query_seq > query_seq) continue;

    // Looked up for reading first: only a row that differs is noted as changed.
    const TableDraft& draft = state.draft;
    auto staged_row = draft.updates.find(key);
    if (staged_row != draft.updates.end() && staged_row->second.original != row) {
      auto update = state.draft.updates.find(key);
      StagedRow& staged = update->second;
      RowValues& original = staged.original;
      if (original.size() == row.size() && staged.values.size() == row.size()) {
        std::vector<ClashEntry> fresh;
        for (std::size_t i = 0; i < row.size(); ++i) {
          if (original[i] == row[i]) continue;
          if (staged.values[i] == original[i]) {
            staged.values[i] = row[i];
          } else if (staged.values[i] != row[i]) {
            fresh.push_back(ClashEntry{i, row[i]});
          }
          original[i] = row[i];
        }
        if (staged.values == original) {
          state.draft.updates.erase(update);
          state.clashes.erase(key);
        } else {
          refilter_clashes(state, key, &staged, std::move(fresh));
        }
      } else {
        refilter_clashes(state, key, &staged, {});
      }
    }
    if (auto deleted = draft.deletes.find(key); deleted != draft.deletes.end() && deleted->second != row) {
      state.draft.deletes.insert_or_assign(key, row);
    }
    if (keep_rows) {
      const std::uint64_t old_size = stored ? place->second.size : 0;
      const std::uint64_t new_size = sizes[at];
      if (state.loaded_bytes - old_size + new_size <= loaded_rows_budget || has_staged_work(state, key)) {
        state.loaded_bytes = state.loaded_bytes - old_size + new_size;
        if (stored) {
          place->second.query_seq = query_seq;
          place->second.size = new_size;
          take_values(place->second.values, row);
          previous = place;
        } else {
          previous = loaded.emplace_hint(place, std::move(key), LoadedRow{taken(row), query_seq, new_size});
        }
      }
    }
  }
  state.clashes.erase_if([&](const auto& entry) { return !state.draft.updates.contains(entry.first); });
  if (state.outcome_unknown && query_seq > state.outcome_unknown_seq) state.outcome_unknown = false;
}

}  // namespace

RowValues row_values_with_staged(const std::map<RowKey, StagedRow>& updates, std::span<const TableColumn> columns,
                                 const RowValues& loaded) {
  RowKeyResult key = row_key_of(columns, loaded);
  if (const auto* found = std::get_if<RowKey>(&key)) {
    if (auto it = updates.find(*found); it != updates.end()) return it->second.values;
  }
  return loaded;
}

std::optional<std::string> check_changed_cells(core::EngineKind engine_kind, std::span<const TableColumn> columns,
                                               const RowValues& original, const RowValues& values) {
  for (std::size_t i = 0; i < columns.size() && i < values.size(); ++i) {
    const Cell& before = i < original.size() ? original[i] : Cell{};
    if (before == values[i]) continue;
    const TableColumn& column = columns[i];
    if (is_binary_marker(before)) return std::string(binary_text);
    // Such a cell is shown with U+FFFD in place of its bytes; a save of the
    // edited text would write that over them.
    if (before && !base::is_valid_utf8(*before)) return column.name + ": " + std::string(not_utf8_text);
    if (is_key_column(column)) return std::string(key_change_text);
    if (column.generated) return std::string(generated_text);
    if (core::column_is_binary(engine_kind, column)) return std::string(binary_text);
    if (auto problem = core::validate_column_input(column, values[i])) {
      return column.name + ": " + std::string(*problem);
    }
  }
  return std::nullopt;
}

namespace {

// Stages `values` for the row of `key` as `loaded` has it, `existing` being
// that key's staged entry (or the end): the callers have looked it up once,
// which on a large draft is most of a command's cost.
std::optional<std::string> stage_values_at(std::map<RowKey, StagedRow>& updates,
                                           std::map<RowKey, StagedRow>::iterator existing, RowKey& key,
                                           core::EngineKind engine_kind, std::span<const TableColumn> columns,
                                           const RowValues& loaded, RowValues values) {
  if (values.size() != columns.size()) return std::string(row_mismatch_text);
  const RowValues& original = existing != updates.end() ? existing->second.original : loaded;
  keep_bool_spelling(columns, original, values);
  if (auto refusal = check_changed_cells(engine_kind, columns, original, values)) return refusal;
  if (values == original) {
    if (existing != updates.end()) updates.erase(existing);
    return std::nullopt;
  }
  if (existing != updates.end()) {
    existing->second.values = std::move(values);
  } else {
    updates.emplace(std::move(key), StagedRow{loaded, std::move(values)});
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> stage_row_values(std::map<RowKey, StagedRow>& updates, core::EngineKind engine_kind,
                                            std::span<const TableColumn> columns, const RowValues& loaded,
                                            RowValues values) {
  RowKeyResult key_result = row_key_of(columns, loaded);
  if (auto* refusal = std::get_if<std::string>(&key_result)) return std::move(*refusal);
  RowKey& key = std::get<RowKey>(key_result);
  return stage_values_at(updates, updates.find(key), key, engine_kind, columns, loaded, std::move(values));
}

namespace {

// Why `value` may not go into the cell, or nothing.
std::optional<std::string> cell_value_refusal(core::EngineKind engine_kind, std::span<const TableColumn> columns,
                                              std::size_t column, const Cell& value) {
  if (column >= columns.size()) return std::string("That column does not exist");
  if (!has_row_key(columns)) return std::string(no_row_key_text);
  const TableColumn& target = columns[column];
  if (is_key_column(target)) return std::string(key_change_text);
  if (target.generated) return std::string(generated_text);
  if (core::column_is_binary(engine_kind, target)) return std::string(binary_text);
  if (auto problem = core::validate_column_input(target, value)) {
    return std::string(*problem);
  }
  return std::nullopt;
}

std::optional<std::string> stage_checked_cell_at(std::map<RowKey, StagedRow>& updates,
                                                 std::map<RowKey, StagedRow>::iterator existing, RowKey& key,
                                                 core::EngineKind engine_kind, std::span<const TableColumn> columns,
                                                 const RowValues& loaded, std::size_t column, const Cell& value) {
  RowValues values = existing != updates.end() ? existing->second.values : loaded;
  if (column >= values.size()) return std::string(row_mismatch_text);
  values[column] = value;
  return stage_values_at(updates, existing, key, engine_kind, columns, loaded, std::move(values));
}

}  // namespace

std::optional<std::string> stage_cell_value(std::map<RowKey, StagedRow>& updates, core::EngineKind engine_kind,
                                            std::span<const TableColumn> columns, const RowValues& loaded,
                                            std::size_t column, const Cell& value) {
  if (auto refusal = cell_value_refusal(engine_kind, columns, column, value)) return refusal;
  // A row whose key cannot be read is refused by the key's own reason; its
  // size, the one other refusal, reads the same either way.
  RowKeyResult key_result = row_key_of(columns, loaded);
  if (auto* refusal = std::get_if<std::string>(&key_result)) return std::move(*refusal);
  RowKey& key = std::get<RowKey>(key_result);
  return stage_checked_cell_at(updates, updates.find(key), key, engine_kind, columns, loaded, column, value);
}

std::optional<std::string> stage_cell_value_at(DraftUpdates& updates, DraftUpdates::const_iterator existing,
                                               const RowKey& key, core::EngineKind engine_kind,
                                               std::span<const TableColumn> columns, const RowValues& loaded,
                                               std::size_t column, const Cell& value) {
  if (auto refusal = cell_value_refusal(engine_kind, columns, column, value)) return refusal;
  std::map<RowKey, StagedRow>& entries = updates.change_key(key);
  // An empty erase turns the caller's read-only position into one that can
  // change the entry, without looking again.
  const auto found = entries.erase(existing, existing);
  RowKey owned = key;
  return stage_checked_cell_at(entries, found, owned, engine_kind, columns, loaded, column, value);
}

namespace {

// The plain map under `updates`, noting the key of `loaded`. A row without
// a key is refused before anything changes; the empty key noted for it is
// found in no map.
std::map<RowKey, StagedRow>& updates_of_row(DraftUpdates& updates, std::span<const TableColumn> columns,
                                            const RowValues& loaded) {
  RowKeyResult key = row_key_of(columns, loaded);
  const auto* found = std::get_if<RowKey>(&key);
  return updates.change_key(found ? *found : RowKey{});
}

}  // namespace

std::optional<std::string> stage_cell_value(DraftUpdates& updates, core::EngineKind engine_kind,
                                            std::span<const TableColumn> columns, const RowValues& loaded,
                                            std::size_t column, const Cell& value) {
  return stage_cell_value(updates_of_row(updates, columns, loaded), engine_kind, columns, loaded, column, value);
}

std::optional<std::string> stage_row_values(DraftUpdates& updates, core::EngineKind engine_kind,
                                            std::span<const TableColumn> columns, const RowValues& loaded,
                                            RowValues values) {
  return stage_row_values(updates_of_row(updates, columns, loaded), engine_kind, columns, loaded,
                          std::move(values));
}

void merge_loaded_rows(TableState& state, std::span<const TableColumn> columns, std::vector<RowValues> rows,
                       std::uint64_t query_seq) {
  merge_rows(state, columns, rows, keys_read(columns), query_seq);
}

void merge_copied_rows(TableState& state, std::span<const TableColumn> columns, std::span<const RowValues> rows,
                       std::uint64_t query_seq) {
  merge_rows(state, columns, rows, keys_read(columns), query_seq);
}

namespace {

template <class Rows, class KeyOf>
void record_rows(const EngineState& engine, std::uint64_t handle, std::string_view schema, std::string_view name,
                 std::span<const TableColumn> columns, Rows rows, KeyOf key_of, std::uint64_t query_seq) {
  if (!copy_open_table(engine, handle, schema, name)) return;
  std::shared_ptr<TableState> state = table_state_get_or_open(*engine.tables, handle, schema, name);
  std::lock_guard guard(state->mutex);
  refresh_locked_state(engine, handle, *state, columns);
  merge_rows(*state, columns, rows, std::move(key_of), query_seq);
  finish_table_frame(engine, handle, schema, name, *state, columns);
}

}  // namespace

void record_loaded_rows(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                        std::string_view name, std::span<const TableColumn> columns, std::vector<RowValues> rows,
                        std::uint64_t query_seq) {
  record_rows(engine, handle, schema, name, columns, std::move(rows), keys_read(columns), query_seq);
}

void record_keyed_rows(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                       std::string_view name, std::span<const TableColumn> columns, std::vector<RowValues> rows,
                       std::vector<std::optional<RowKey>> keys, std::uint64_t query_seq) {
  if (keys.size() != rows.size()) {
    record_loaded_rows(engine, handle, schema, name, columns, std::move(rows), query_seq);
    return;
  }
  auto key_of = [&keys](std::size_t at, const RowValues&) { return std::move(keys[at]); };
  record_rows(engine, handle, schema, name, columns, std::move(rows), key_of, query_seq);
}

void record_copied_rows(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                        std::string_view name, std::span<const TableColumn> columns, std::span<const RowValues> rows,
                        std::uint64_t query_seq) {
  record_rows(engine, handle, schema, name, columns, rows, keys_read(columns), query_seq);
}

namespace {

// The new rows of `draft` that are the sent ones, removed. A sent row is
// known by its cells; only rows numbered within the save's range can be
// one, since every row staged after it started, in any state of the table,
// is numbered above it. A row of the same number is tried first.
void take_sent_new_rows(std::vector<NewRow>& inserts, const std::vector<NewRow>& sent) {
  if (sent.empty() || inserts.empty()) return;
  std::uint64_t top = 0;
  std::map<std::uint64_t, std::size_t> sent_by_id;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    top = std::max(top, sent[i].id);
    sent_by_id.emplace(sent[i].id, i);
  }
  std::vector<bool> matched(sent.size(), false);
  std::vector<bool> taken(inserts.size(), false);
  std::size_t left = sent.size();
  for (std::size_t r = 0; r < inserts.size(); ++r) {
    auto found = sent_by_id.find(inserts[r].id);
    if (found == sent_by_id.end() || matched[found->second]) continue;
    if (sent[found->second].cells != inserts[r].cells) continue;
    matched[found->second] = true;
    taken[r] = true;
    --left;
  }
  for (std::size_t i = 0; i < sent.size() && left > 0; ++i) {
    if (matched[i]) continue;
    for (std::size_t r = 0; r < inserts.size(); ++r) {
      if (taken[r] || inserts[r].id > top || inserts[r].cells != sent[i].cells) continue;
      matched[i] = true;
      taken[r] = true;
      --left;
      break;
    }
  }
  std::size_t at = 0;
  std::erase_if(inserts, [&](const NewRow&) { return taken[at++]; });
}

// A successful save's rows taken into a state that held them: the draft
// loses what was written, the loaded rows take the written values.
void take_saved_rows(TableState& state, const TableDraft& saved) {
  take_saved_work(state.draft, saved, state.edited_while_saving);
  auto loaded = state.loaded_rows.begin();
  for (const auto& [key, row] : saved.updates) {
    if (saved.deletes.contains(key)) continue;
    const RowValues& sv = row.values;
    const RowValues& so = row.original;
    loaded = lower_bound_after(state.loaded_rows, loaded, key);
    if (loaded == state.loaded_rows.end() || loaded->first != key) continue;
    for (std::size_t i = 0; i < loaded->second.values.size(); ++i) {
      if (i < sv.size() && i < so.size() && sv[i] != so[i]) loaded->second.values[i] = sv[i];
    }
    loaded->second.size = row_size(loaded->second.values);
  }
  for (const auto& [key, row] : saved.deletes) state.loaded_rows.erase(key);
  state.clashes.erase_if([&](const auto& entry) { return !state.draft.updates.contains(entry.first); });
  recompute_loaded_bytes(state);
  // The old history and base are as large as what was saved.
  const std::size_t rows = saved.rows();
  free_table_rows_later(rows, std::exchange(state.undo, {}));
  free_table_rows_later(rows, std::exchange(state.redo, {}));
  free_table_rows_later(rows, std::exchange(state.undo_base, clone_draft(state.draft)));
}

void note_save_failure(TableState& state, const core::VeskError& error) {
  if (error.kind == core::ErrorKind::OutcomeUnknown) {
    state.outcome_unknown = true;
    state.outcome_unknown_seq = state.query_seq;
  }
  // The table is keyed otherwise than the draft was staged under: its key
  // values name other rows now, so the draft waits for review.
  if (core::is_key_changed_error(error)) state.schema_changed = true;
}

// The state leaves Saving once no save it sent or shows is out.
void end_saving(TableState& state, const SaveOutcome& outcome) {
  if (state.own_save != 0 || !state.followed_saves.empty()) return;
  state.edited_while_saving.clear();
  state.saving_new_rows.clear();
  if (outcome) {
    state.save_state = save_states::Saved{*outcome};
  } else {
    state.save_state = save_failure_from_error(outcome.error());
  }
}

// The answer of a save that no open state of its table holds settles the
// kept draft itself: what was written leaves it and its mark goes; a
// failure known to have written nothing only takes the mark off; an
// outcome still unknown leaves it marked.
void settle_kept_draft(const EngineState& engine, std::string_view key, const TableDraft& sent,
                       const SaveOutcome& outcome) {
  if (!outcome && outcome.error().kind == core::ErrorKind::OutcomeUnknown) return;
  KeptDrafts& kept = engine.tables->kept_drafts();
  std::lock_guard guard(kept.mutex);
  auto found = kept.map.find(key);
  if (found == kept.map.end()) return;
  KeptDraft before = found->second;
  if (outcome) take_saved_work(found->second.draft, sent, {});
  found->second.save_sent = false;
  if (found->second.draft.empty()) kept.map.erase(found);
  if (!save_kept_drafts(engine, kept.map)) kept.map.insert_or_assign(std::string(key), std::move(before));
}

}  // namespace

void take_saved_work(TableDraft& draft, const TableDraft& saved, const std::set<RowKey>& edited_while_saving) {
  // The draft's maps are walked in the saved keys' order, each key met a
  // step after the last, and a key is noted only where its entry is there
  // to change: a save of every staged row then costs no search per row, and
  // the readers that catch up on the notes see no keys that did not change.
  const DraftUpdates& updates = draft.updates;
  const DraftDeletes& deletes = draft.deletes;
  auto update_at = updates.begin();
  auto delete_at = deletes.begin();
  std::vector<DraftUpdates::Map::node_type> settled_rows;
  for (const auto& [key, row] : saved.updates) {
    if (saved.deletes.contains(key)) continue;
    const RowValues& sv = row.values;
    const RowValues& so = row.original;
    auto differs = [&](std::size_t i) { return i < sv.size() && i < so.size() && sv[i] != so[i]; };
    update_at = lower_bound_after(updates, update_at, key);
    if (update_at != updates.end() && update_at->first == key) {
      const StagedRow& found = update_at->second;
      if (found.original.size() == so.size()) {
        // Its original takes the written values; a row left with nothing
        // staged leaves without being changed first.
        bool settled = found.values.size() == so.size();
        for (std::size_t i = 0; settled && i < so.size(); ++i) {
          settled = found.values[i] == (differs(i) ? sv[i] : found.original[i]);
        }
        if (settled) {
          const auto next = std::next(update_at);
          settled_rows.push_back(draft.updates.extract(update_at));
          update_at = next;
        } else {
          auto current = draft.updates.changing(update_at);
          for (std::size_t i = 0; i < so.size(); ++i) {
            if (differs(i)) current->second.original[i] = sv[i];
          }
          update_at = std::next(current);
        }
      }
    } else if (edited_while_saving.contains(key)) {
      // Staged back to the original while the save ran: take the row back.
      update_at = std::next(draft.updates.emplace(key, StagedRow{sv, so}).first);
    }
    if (deletes.empty()) continue;
    delete_at = lower_bound_after(deletes, delete_at, key);
    if (delete_at != deletes.end() && delete_at->first == key) {
      auto deleted = draft.deletes.changing(delete_at);
      for (std::size_t i = 0; i < deleted->second.size(); ++i) {
        if (differs(i)) deleted->second[i] = sv[i];
      }
    }
  }
  for (const auto& [key, row] : saved.deletes) {
    draft.deletes.erase(key);
    draft.updates.erase(key);
  }
  take_sent_new_rows(draft.inserts, saved.inserts);
  free_table_rows_later(settled_rows.size(), std::move(settled_rows));
}

void merge_save_outcome(TableState& state, const SaveRecord& record, const SaveOutcome& outcome) {
  if (record.save_id == 0 || state.own_save == record.save_id) state.own_save = 0;
  if (outcome) {
    if (record.draft) take_saved_rows(state, *record.draft);
  } else {
    note_save_failure(state, outcome.error());
  }
  end_saving(state, outcome);
}

void merge_followed_save(TableState& state, std::uint64_t save_id, const TableDraft& sent, const SaveOutcome& outcome) {
  if (state.followed_saves.erase(save_id) == 0) return;
  if (outcome) {
    take_saved_rows(state, sent);
  } else {
    note_save_failure(state, outcome.error());
  }
  end_saving(state, outcome);
}

core::Result<TableChanges> apply_save_outcome(const EngineContext& engine, const SaveRecord& record,
                                              SaveOutcome outcome, bool check_connection) {
  // The copies of what was sent that the merge lets go of are freed once
  // the answer is made.
  base::HeldFrees held_frees;
  const TableKey key = table_key(record.handle, record.schema, record.name);
  std::optional<OutstandingSave> out;
  std::shared_ptr<TableState> state;
  if (record.save_id == 0) {
    state = table_state_get(*engine->tables, record.handle, record.schema, record.name);
  } else {
    out = engine->tables->take_outstanding_save(record.save_id);
    // Only the very state that sent the save, and only while it is still
    // the table's open state: a state closed meanwhile is no one's view,
    // and a state opened since for the same key did not send it.
    std::shared_ptr<TableState> sender = record.sender.lock();
    if (out && sender && engine->tables->get(key) == sender) state = std::move(sender);
  }
  std::shared_ptr<const StagedView> view;
  if (state) {
    std::lock_guard guard(state->mutex);
    if (record.save_id == 0 || state->own_save == record.save_id) {
      refresh_locked_state(*engine, record.handle, *state, record.columns);
      merge_save_outcome(*state, record, outcome);
      view = finish_table_frame(*engine, record.handle, record.schema, record.name, *state, record.columns);
    }
  }
  std::vector<TableKey> followers;
  if (out) {
    for (const auto& [follower_key, weak] : out->states) {
      std::shared_ptr<TableState> follower = weak.lock();
      if (!follower || follower == state || engine->tables->get(follower_key) != follower) continue;
      const std::vector<TableColumn> columns =
          open_table_columns(*engine, follower_key.handle, follower_key.schema, follower_key.name);
      std::lock_guard guard(follower->mutex);
      if (!follower->followed_saves.contains(out->id)) continue;
      refresh_locked_state(*engine, follower_key.handle, *follower, columns);
      merge_followed_save(*follower, out->id, *out->draft, outcome);
      finish_table_frame(*engine, follower_key.handle, follower_key.schema, follower_key.name, *follower, columns);
      followers.push_back(follower_key);
    }
    if (!view && followers.empty() && record.draft) settle_kept_draft(*engine, record.table, *record.draft, outcome);
    out->merged.finish();
  }
  if (!outcome) {
    const core::ErrorKind kind = outcome.error().kind;
    if (check_connection && (kind == core::ErrorKind::OutcomeUnknown || kind == core::ErrorKind::Lost)) {
      if (record.save_handle == record.handle) {
        // The connection itself is lost, not only its handle: the list must
        // say so, and a connect must open it again rather than find it open
        // on a handle that refuses everything.
        const std::optional<std::string> id = connection_id_of_handle(*engine, record.handle);
        if (!id || !mark_connection_lost(*engine, *id, record.handle, outcome.error())) {
          mark_handle_lost(*engine, record.handle);
        }
      } else if (editing_allowed(*engine, record.handle) == record.save_handle) {
        relock_handle(*engine, record.handle);
      }
    }
    return std::unexpected(std::move(outcome.error()));
  }
  rearm_relock_timer(engine, record.handle);
  for (const TableKey& follower : followers) {
    publish_table_state(*engine, TableChange{follower.handle, follower, false});
  }
  if (!view) {
    TableState empty;
    return table_edit_reply(compute_staged_view(empty, record.columns));
  }
  publish_table_state(*engine, TableChange{record.handle, key, false});
  return table_edit_reply(*view);
}

std::vector<std::pair<std::string, Cell>> changed_cells_of_update(std::span<const TableColumn> columns,
                                                                  const StagedRow& row, const RowValues* source) {
  const RowValues& from = source ? *source : row.values;
  std::vector<std::pair<std::string, Cell>> out;
  for (std::size_t i = 0; i < columns.size() && i < row.values.size() && i < row.original.size(); ++i) {
    if (row.values[i] == row.original[i]) continue;
    out.emplace_back(columns[i].name, i < from.size() ? from[i] : Cell{});
  }
  return out;
}

save_states::Failed save_failure_from_error(const core::VeskError& error) {
  return save_states::Failed{std::string(core::wire_name(error.kind)), error.message, error.hint, error.detail};
}

}  // namespace vesk::engine
