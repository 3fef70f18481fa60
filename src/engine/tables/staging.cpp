/*
 * Changes single cells of a table's staged work and turns each refusal into a text the user can
 * read. The command functions run a lambda through `run_table_command`, and the lambda works on
 * the `TableState` it is handed; an empty optional means accepted or nothing to do, a string is
 * the refusal. Edits of loaded rows end up in `draft.updates`, whose entries keep the original
 * beside the current values, while new rows are kept by id in `draft.inserts`. Filling a selection
 * goes through `stage_cell_update` for each target cell, so it obeys the same column rules as a
 * single edit.
 */
#include "engine/tables/staging.h"

#include <algorithm>
#include <limits>

#include "core/dialect/cell_checks.h"
#include "core/dialect/cell_texts.h"
#include "engine/tables/row_keys.h"
#include "engine/tables/stage_values.h"
#include "engine/tables/staged_view.h"
#include "engine/tables/table_state.h"

namespace vesk::engine {

namespace {

// Compares names exactly, case included, and gives the first match. The position also indexes
// `column_refusals`, row values and new rows' cells, which all follow the column order.
std::optional<std::size_t> column_position(std::span<const TableColumn> columns, std::string_view name) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name) return i;
  }
  return std::nullopt;
}

// Stops at the largest value instead of wrapping: the maximum plus 1 stays the maximum, where
// plain addition would give 0 and a refusal would name the wrong row.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

TableCommand command_of(const OpenTableRef& table, bool write) {
  return TableCommand{table.handle, table.schema, table.name, true, write};
}

}  // namespace

// Gives a copy, so the result stays valid while the caller goes on to change the draft. Empty when
// the row is neither staged nor loaded.
std::optional<RowValues> loaded_row_of(const TableState& state, const RowKey& key) {
  if (auto staged = state.draft.updates.find(key); staged != state.draft.updates.end()) return staged->second.original;
  if (auto loaded = state.loaded_rows.find(key); loaded != state.loaded_rows.end()) return loaded->second.values;
  return std::nullopt;
}

// Does nothing unless a save is running. Call it only after the change was accepted, so that
// refused edits don't mark the row.
void note_row_changed_during_save(TableState& state, const RowKey& key) {
  if (is_saving(state.save_state)) state.edited_while_saving.insert(key);
}

// All or nothing: the first key without a known row refuses the whole list. The result keeps the
// order of the keys, and a key given twice appears twice.
std::variant<RowsToDelete, std::string> collect_rows_to_delete(const TableState& state, std::span<const RowKey> keys) {
  RowsToDelete rows;
  rows.reserve(keys.size());
  for (const RowKey& key : keys) {
    auto original = loaded_row_of(state, key);
    if (!original) return std::string(row_not_loaded_text);
    rows.emplace_back(key, std::move(*original));
  }
  return rows;
}

std::optional<std::string> stage_cell_update(TableState& state, core::EngineKind engine_kind,
                                             std::span<const TableColumn> columns, const RowKey& key,
                                             std::string_view column, const Cell& value) {
  const auto position = column_position(columns, column);
  if (!position) return std::string("That column does not exist");
  // The refusal list may be shorter than the column list; a position past its end has no refusal.
  if (*position < state.column_refusals.size() && state.column_refusals[*position]) {
    return state.column_refusals[*position];
  }
  const TableColumn& target = columns[*position];
  // A generated key column passes this test so that the next one refuses it with the key text.
  if (target.generated && !is_key_column(target)) return std::string(generated_text);
  if (is_key_column(target)) return std::string(key_change_text);
  if (core::column_is_binary(engine_kind, target)) return std::string(binary_text);
  // The row is looked up once: its staged entry, read for the original and
  // the current values, is the one the new value goes into. A loaded row's
  // key is the key it is stored under, so its current values are its own.
  const DraftUpdates& updates = state.draft.updates;
  const auto staged = updates.find(key);
  // These point into the state's own maps to avoid copying whole rows, so neither map may change
  // before the staging call below has used them.
  const RowValues* original = nullptr;
  const RowValues* current = nullptr;
  if (staged != updates.end()) {
    original = &staged->second.original;
    current = &staged->second.values;
  } else if (auto loaded = state.loaded_rows.find(key); loaded != state.loaded_rows.end()) {
    original = current = &loaded->second.values;
  } else {
    return std::string(row_not_loaded_text);
  }
  NormalizedCell checked;
  // Null skips the comparison with the current value but still goes through the check, which
  // refuses it in a column that isn't nullable.
  if (!value) {
    checked = normalize_cell_input(target, "", true);
  } else {
    // Typing the value already there succeeds without staging anything or noting the row, and
    // before the value check. The raw text is compared: "5 " over "5" goes on to the check, which
    // trims it in an integer column.
    if (*position < current->size() && (*current)[*position] == value) return std::nullopt;
    checked = normalize_cell_input(target, *value, false);
  }
  if (checked.refused()) return std::move(checked.refusal);
  if (auto refusal = stage_cell_value_at(state.draft.updates, staged, key, engine_kind, columns, *original, *position,
                                         checked.value)) {
    return refusal;
  }
  note_row_changed_during_save(state, key);
  return std::nullopt;
}

std::optional<std::string> set_insert_cell(TableState& state, core::EngineKind engine_kind,
                                           std::span<const TableColumn> columns, std::uint64_t id,
                                           std::string_view column, InsertCell cell) {
  if (auto refusal = new_row_change_refusal(state, id)) return refusal;
  const auto position = column_position(columns, column);
  if (!position) return std::string("That column does not exist");
  const TableColumn& target = columns[*position];
  if (cell.kind != InsertCell::Kind::Default) {
    // Key columns are exempt from the column's refusal here, unlike in `stage_cell_update`, which
    // never lets a key change.
    if (!is_key_column(target) && *position < state.column_refusals.size() && state.column_refusals[*position]) {
      return state.column_refusals[*position];
    }
    if (target.data_type == "ROWID") return std::string("The row id is set by the database");
  }
  if (cell.kind == InsertCell::Kind::Value && core::column_is_binary(engine_kind, target) &&
      !core::is_binary_cell_text(cell.text)) {
    return std::string(binary_text);
  }
  // The check pairs cells with columns by index, so the cell is tried at its own position in a row
  // as wide as the table. Problems at other positions are ignored.
  std::vector<InsertCell> probe(columns.size());
  probe[*position] = cell;
  const InsertCheck check = check_insert_cell(probe, columns);
  for (const CellProblem& problem : check.problems) {
    if (problem.column == *position) return problem.message;
  }
  auto row = std::ranges::find(state.draft.inserts, id, &NewRow::id);
  if (row == state.draft.inserts.end()) return std::string("There is no such new row");
  // A new row gets its cells when it is added, one per column at that time. If it had 3 and the
  // table now has 4, a position could mean another column, so the edit is refused.
  if (row->cells.size() != columns.size() || *position >= row->cells.size()) {
    return std::string("The new row does not match the table's columns");
  }
  // The cell is stored as typed, not in its checked form: " 42 " keeps its spaces in the draft.
  row->cells[*position] = std::move(cell);
  return std::nullopt;
}

// Gives the row as the user sees it, with staged values ahead of loaded ones. `row_number` counts
// from 1 and serves only the refusal text.
std::variant<RowValues, std::string> fill_source_row(std::span<const TableColumn> columns, const TableState& state,
                                                     std::uint64_t row_number, const RowKey& key) {
  if (auto staged = state.draft.updates.find(key); staged != state.draft.updates.end()) return staged->second.values;
  if (auto original = loaded_row_of(state, key)) return row_values_with_staged(state.draft.updates, columns, *original);
  return "Row " + std::to_string(row_number) + ": " + std::string(row_not_loaded_text);
}

TableCommandResult add_insert_row(const EngineState& engine, const OpenTableRef& table) {
  return run_table_command(engine, command_of(table, true), [](TableEdit& edit) -> std::optional<std::string> {
    TableState& state = edit.state;
    if (state.add_row_refusal) return state.add_row_refusal;
    // Raised before use, so a counter at 4 gives the row id 5; a refused add uses up no id.
    const std::uint64_t id = ++state.next_new_row_id;
    state.draft.inserts.push_back(NewRow{id, std::vector<InsertCell>(edit.columns.size())});
    return std::nullopt;
  });
}

TableCommandResult set_insert_cell_command(const EngineState& engine, const OpenTableRef& table, std::uint64_t id,
                                           std::string_view column, InsertCell cell) {
  return run_table_command(engine, command_of(table, true), [&](TableEdit& edit) {
    return set_insert_cell(edit.state, edit.engine_kind, edit.columns, id, column, cell);
  });
}

TableCommandResult fill_cells(const EngineState& engine, const OpenTableRef& table, const FillSource& source,
                              std::span<const RowKey> row_keys, std::span<const std::uint64_t> cols,
                              std::uint64_t first_row) {
  return run_table_command(engine, command_of(table, true), [&](TableEdit& edit) -> std::optional<std::string> {
    TableState& state = edit.state;
    if (row_keys.empty() || cols.empty()) return std::string("Select the cells to fill");
    // Checked before anything is staged; the loops below index `edit.columns` by these numbers
    // without a further test.
    for (const std::uint64_t c : cols) {
      if (c >= edit.columns.size()) return "Column " + std::to_string(c) + " does not exist";
    }
    // Everything or nothing: a refusal puts the updates back.
    UpdatesRollback saved_updates(state.draft.updates);
    // Staging may add keys to this set while a save runs, so a refusal midway has to put it back
    // along with the updates.
    const auto saved_edited = state.edited_while_saving;
    auto refuse = [&](std::string text) -> std::optional<std::string> {
      saved_updates.restore();
      state.edited_while_saving = saved_edited;
      return text;
    };
    RowValues down;
    // The first selected row is the source for every row below it, and is read even if it is
    // marked for deletion.
    if (source.kind == FillSource::Kind::Down) {
      auto first = fill_source_row(edit.columns, state, saturating_add(first_row, 1), row_keys.front());
      if (auto* refusal = std::get_if<std::string>(&first)) return refuse(std::move(*refusal));
      down = std::move(std::get<RowValues>(first));
    }
    for (std::size_t i = 0; i < row_keys.size(); ++i) {
      const RowKey& key = row_keys[i];
      // Rows marked for deletion are passed over, yet still count in the row numbers.
      if (state.draft.deletes.contains(key)) continue;
      // `first_row` counts from 0: with `first_row` 10, the third key (`i` = 2) is reported as row
      // 13.
      const std::uint64_t n = saturating_add(saturating_add(first_row, i), 1);
      auto current = fill_source_row(edit.columns, state, n, key);
      if (auto* refusal = std::get_if<std::string>(&current)) return refuse(std::move(*refusal));
      // Taken before any cell of this row is staged, so a fill to the right copies the first
      // selected column's value as it was.
      const RowValues row = std::move(std::get<RowValues>(current));
      for (std::size_t j = 0; j < cols.size(); ++j) {
        const std::size_t c = cols[j];
        Cell value;
        switch (source.kind) {
          case FillSource::Kind::Value: value = source.value; break;
          case FillSource::Kind::Down:
            // The source row, like the source column below, is left as it is.
            if (i == 0) continue;
            value = c < down.size() ? down[c] : Cell{};
            break;
          case FillSource::Kind::Right:
            if (j == 0) continue;
            value = cols[0] < row.size() ? row[cols[0]] : Cell{};
            break;
        }
        const std::string& column = edit.columns[c].name;
        // A marker stands in for a value that is only partly loaded; staging it would put the
        // marker's text in place of the data.
        if (value && core::parse_cut_marker(*value)) {
          return refuse("Row " + std::to_string(n) + ", " + column +
                        ": The value to copy is not fully loaded. Open it in the value editor instead");
        }
        // Must come before the staging call, since `restore` needs the row's state from before the
        // change.
        saved_updates.save(key);
        // A null filled into a required column "price" at row 13 gives "Row 13, price: This field
        // needs a value", and the rows filled before it are undone.
        if (auto refusal = stage_cell_update(state, edit.engine_kind, edit.columns, key, column, value)) {
          return refuse("Row " + std::to_string(n) + ", " + column + ": " + *refusal);
        }
      }
    }
    return std::nullopt;
  });
}

// Keeping one's own value just drops the clash; taking theirs stages that value first. A column,
// row or clash that is not found counts as settled, so resolving twice does no harm.
TableCommandResult resolve_clash(const EngineState& engine, const OpenTableRef& table, const RowKey& key,
                                 std::string_view column, ClashPick pick) {
  return run_table_command(engine, command_of(table, false), [&](TableEdit& edit) -> std::optional<std::string> {
    TableState& state = edit.state;
    const auto position = column_position(edit.columns, column);
    if (!position) return std::nullopt;
    auto row = state.clashes.find(key);
    if (row == state.clashes.end()) return std::nullopt;
    auto clash = std::ranges::find(row->second, *position, &ClashEntry::column);
    if (clash == row->second.end()) return std::nullopt;
    if (pick == ClashPick::Theirs) {
      auto update = state.draft.updates.find(key);
      if (update == state.draft.updates.end()) return std::nullopt;
      // Copied because the staging call may change the very entry this would otherwise refer to.
      const RowValues original = update->second.original;
      if (auto refusal = stage_cell_value(state.draft.updates, edit.engine_kind, edit.columns, original, *position,
                                          clash->theirs)) {
        return refusal;
      }
      row = state.clashes.find(key);
      if (row == state.clashes.end()) return std::nullopt;
      clash = std::ranges::find(row->second, *position, &ClashEntry::column);
      if (clash == row->second.end()) return std::nullopt;
    }
    row->second.erase(clash);
    // A key stays in the map only while it has a clash left, so finding the key means there is
    // something to resolve.
    if (row->second.empty()) state.clashes.erase(row);
    return std::nullopt;
  });
}

}  // namespace vesk::engine
