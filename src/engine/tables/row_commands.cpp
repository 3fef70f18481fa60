/*
 * Carries out whole-row edits on an open table's draft. Duplicating and staging JSON each pass a
 * lambda to `run_table_command`, which supplies the table's state and columns as a `TableEdit`;
 * the lambda returns nothing on success or a sentence that refuses the command. Clearing a
 * deletion mark goes the same way but cannot refuse. Both editing lambdas finish their checks
 * before they touch new rows or staged values, so the order of steps inside them matters.
 */
#include "engine/tables/row_commands.h"

#include <utility>

#include "core/dialect/cell_texts.h"
#include "engine/runs/count_text.h"
#include "engine/state/engine_state.h"
#include "engine/tables/row_json.h"
#include "engine/tables/row_keys.h"
#include "engine/tables/stage_values.h"
#include "engine/tables/table_state.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

namespace {

TableCommand write_command(const OpenTableRef& table) { return {table.handle, table.schema, table.name, true, true}; }
TableCommand plain_command(const OpenTableRef& table) { return {table.handle, table.schema, table.name, false, false}; }

// A value the grid holds only in part, or only as a marker, cannot be
// written back as it is.
bool held_in_part(const Cell& value) {
  return is_binary_marker(value) || (value && core::parse_cut_marker(*value).has_value());
}

// Expects one value per column: `values[i]` is read for each column without a bounds check, so the
// caller compares the sizes first.
NewRow copied_row(std::uint64_t id, std::span<const TableColumn> columns, const RowValues& values) {
  NewRow row{id, {}};
  row.cells.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const TableColumn& column = columns[i];
    const Cell& value = values[i];
    // Copying a key would collide with the source row, and a marker text would be stored in place
    // of the real data, so these cells start as Default. With columns id (key), name and note, the
    // values 7, "Ann" and null become Default, "Ann" and an explicit null.
    if (column.generated || column.pk_ordinal || held_in_part(value)) {
      row.cells.push_back(InsertCell::default_cell());
    } else if (!value) {
      row.cells.push_back(InsertCell::null_cell());
    } else {
      row.cells.push_back(InsertCell::value(*value));
    }
  }
  return row;
}

}  // namespace

DuplicateRowsResult duplicate_rows(const EngineState& engine, const OpenTableRef& table,
                                   std::span<const RowKey> keys) {
  std::vector<std::uint64_t> ids;
  TableCommandResult result =
      run_table_command(engine, write_command(table), [&](TableEdit& edit) -> std::optional<std::string> {
        TableState& state = edit.state;
        if (state.add_row_refusal) return state.add_row_refusal;
        if (keys.empty()) return std::string("Pick at least one row to duplicate");
        if (keys.size() > max_duplicate_rows) {
          return "Too many rows to duplicate at once: the most is " + format_thousands(max_duplicate_rows) +
                 ". Select fewer rows.";
        }
        std::vector<NewRow> rows;
        rows.reserve(keys.size());
        // Ids are counted in a local, and the state's counter moves only once every key has given
        // a row. With the counter at 7, two keys give ids 8 and 9 and leave it at 9; a refusal on
        // the second key leaves both the counter and the draft as they were.
        std::uint64_t next = state.next_new_row_id;
        for (const RowKey& key : keys) {
          std::optional<RowValues> loaded = loaded_row_of(state, key);
          if (!loaded) {
            // A row marked for deletion can still be duplicated when it is not found as loaded:
            // the mark carries the row's values.
            if (auto marked = state.draft.deletes.find(key); marked != state.draft.deletes.end()) loaded = marked->second;
          }
          if (!loaded || loaded->size() != edit.columns.size()) return std::string(row_not_loaded_text);
          RowValues values = row_values_with_staged(state.draft.updates, edit.columns, *loaded);
          // `copied_row` indexes by column, so the size is checked again after the staged values
          // are applied.
          if (values.size() != edit.columns.size()) return std::string(row_not_loaded_text);
          rows.push_back(copied_row(++next, edit.columns, values));
        }
        state.next_new_row_id = next;
        for (NewRow& row : rows) {
          ids.push_back(row.id);
          state.draft.inserts.push_back(std::move(row));
        }
        return std::nullopt;
      });
  // `ids` is filled only in the lambda's last step, so it goes out with a success and is dropped
  // with a refusal.
  if (auto* refusal = std::get_if<std::string>(&result)) return std::move(*refusal);
  return DuplicatedRows{std::get<TableChanges>(std::move(result)), std::move(ids)};
}

TableChanges keep_row(const EngineState& engine, const OpenTableRef& table, const RowKey& key) {
  TableCommandResult result =
      run_table_command(engine, plain_command(table), [&](TableEdit& edit) -> std::optional<std::string> {
        // Erasing a key that has no mark does nothing, so repeated calls are harmless.
        edit.state.draft.deletes.erase(key);
        return std::nullopt;
      });
  // `std::get` throws if the result holds a refusal text. This relies on the lambda returning none
  // and on the plain command not being refused, so a refusal added to either needs handling here.
  return std::get<TableChanges>(std::move(result));
}

TableCommandResult stage_row_json(const EngineState& engine, const OpenTableRef& table, const RowKey& key,
                                  std::string_view text) {
  return run_table_command(engine, write_command(table), [&](TableEdit& edit) -> std::optional<std::string> {
    TableState& state = edit.state;
    std::optional<RowValues> original = loaded_row_of(state, key);
    if (!original) return std::string(row_not_loaded_text);
    const RowValues current = row_values_with_staged(state.draft.updates, edit.columns, *original);
    // Runs ahead of the full read, so a blocked column is reported before any problem with its
    // value. Text that does not parse passes through here and gets its message from
    // `read_row_json`.
    if (auto blocked = blocked_column_in_json(state.column_refusals, edit.columns, current, text)) return blocked;
    RowJsonResult read = read_row_json(edit.engine_kind, edit.columns, *original, current, text);
    if (auto* problem = std::get_if<std::string>(&read)) return std::move(*problem);
    if (auto refusal = stage_row_values(state.draft.updates, edit.engine_kind, edit.columns, *original,
                                        std::get<RowValues>(std::move(read)))) {
      return refusal;
    }
    // Reached only after the values were staged, so a refused edit is not noted as a change.
    note_row_changed_during_save(state, key);
    return std::nullopt;
  });
}

void notify_table_changed(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                          std::string_view name) {
  publish_table_state(engine, TableChange{handle, table_key(handle, schema, name), true});
}

}  // namespace vesk::engine
