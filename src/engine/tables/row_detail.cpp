/*
 * Builds the detail of one row from a table's loaded rows and draft. Both entry points share
 * `detail_of` and differ only in the callback that supplies the row's base values: one looks them
 * up by key, the other starts from values the caller holds. `detail_of` resolves the open table,
 * locks its state, asks the callback for the base, applies staged changes and then corrects the
 * cell descriptions. The callbacks read the draft without locking, so they must run only inside
 * that lock.
 */
#include "engine/tables/row_detail.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <variant>

#include "engine/tables/command_frame.h"
#include "engine/tables/detail_values.h"
#include "engine/tables/row_keys.h"
#include "engine/tables/stage_values.h"
#include "engine/tables/table_state.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

namespace {

core::VeskError refusal_error(std::string text) {
  // The kind is chosen by comparing the sentence itself, so a refusal counts as NotFound only
  // while its text equals `not_open_text` exactly.
  const core::ErrorKind kind = text == not_open_text ? core::ErrorKind::NotFound : core::ErrorKind::Other;
  return core::VeskError(kind, std::move(text));
}

// Finds the row's base values under the state's lock; none when the row is
// neither staged nor loaded.
using BaseValues = std::function<std::optional<RowValues>(const TableState&, std::span<const TableColumn>)>;

core::Result<RowDetail> detail_of(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                                  std::string_view name, const BaseValues& base_values) {
  EditTargetResult target = open_table_for_edit(engine, handle, schema, name);
  if (auto* refusal = std::get_if<std::string>(&target)) return std::unexpected(refusal_error(std::move(*refusal)));
  const EditTarget& table = std::get<EditTarget>(target);

  std::shared_ptr<TableState> state = table_state_get_or_open(*engine.tables, handle, schema, name);
  // Held until the return, so the base values, the staged values and the access reason all come
  // from the same moment.
  std::lock_guard guard(state->mutex);
  // Comes before the base lookup and the access check, so both read the state as the refresh left
  // it.
  refresh_locked_state(engine, handle, *state, table.columns);
  std::optional<RowValues> base = base_values(*state, table.columns);
  if (!base) return core::fail(core::VeskError::other(std::string(row_not_loaded_text)));
  // The base must be the unedited values: the staged ones go on top here, and `build_row_detail`
  // finds the changed columns by comparing the two.
  const RowValues values = row_values_with_staged(state->draft.updates, table.columns, *base);
  const EditAccess access = table_read_only_reason(*state, table.columns);
  RowDetail detail =
      build_row_detail(table.engine, table.columns, access, locked_sentence(state->unlock_failure), *base, values);
  // A staged value is the owner's own text, held whole: whatever marked the
  // loaded cell (a partly loaded or binary value) no longer describes it.
  const std::vector<std::optional<Cell>> shown = detail_values_of_row(*state, table.columns, *base);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // An empty entry means there is nothing to replace, and the cell keeps what `build_row_detail`
    // gave it. An entry that holds a null cell is different: it does replace the value, with null.
    if (!shown[i]) continue;
    if (i < detail.values.size()) detail.values[i] = *shown[i];
    // A default summary is of kind Plain, so a cut cell that was staged over is no longer shown as
    // cut. `original_cells` still describes the loaded value.
    if (i < detail.cells.size()) detail.cells[i] = CellSummary{};
  }
  return detail;
}

}  // namespace

core::Result<RowDetail> row_detail(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                                   std::string_view name, const RowKey& key) {
  return detail_of(engine, handle, schema, name,
                   [&key](const TableState& state, std::span<const TableColumn>) -> std::optional<RowValues> {
                     // The staged update is looked up first because it keeps its own original
                     // values, so the row can be shown even when it is no longer among the loaded
                     // rows.
                     if (auto staged = state.draft.updates.find(key); staged != state.draft.updates.end()) {
                       return staged->second.original;
                     }
                     if (auto loaded = state.loaded_rows.find(key); loaded != state.loaded_rows.end()) {
                       return loaded->second.values;
                     }
                     return std::nullopt;
                   });
}

core::Result<RowDetail> row_detail_from_values(const EngineState& engine, std::uint64_t handle,
                                               std::string_view schema, std::string_view name,
                                               const RowValues& values) {
  return detail_of(engine, handle, schema, name,
                   [&values](const TableState& state, std::span<const TableColumn> columns) -> std::optional<RowValues> {
                     RowKeyResult key = row_key_of(columns, values);
                     // When no key can be formed, for instance because a key cell is null, no
                     // staged update can be looked up and the given values serve as the base. The
                     // detail is then still built, with the missing key as its reason for being
                     // read only.
                     if (const auto* formed = std::get_if<RowKey>(&key)) {
                       if (auto staged = state.draft.updates.find(*formed); staged != state.draft.updates.end()) {
                         return staged->second.original;
                       }
                     }
                     return values;
                   });
}

}  // namespace vesk::engine
