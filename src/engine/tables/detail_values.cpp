/*
 * Picks out a row's staged values that differ from its originals, one slot per column, found
 * through the row's key. All slots stay empty when no key can be formed or no update is staged.
 */
#include "engine/tables/detail_values.h"

#include <variant>

#include "engine/tables/row_keys.h"
#include "engine/tables/table_state.h"

namespace vesk::engine {

std::vector<std::optional<Cell>> detail_values_of_row(const TableState& state, std::span<const TableColumn> columns,
                                                      const RowValues& values) {
  std::vector<std::optional<Cell>> out(columns.size());
  RowKeyResult key = row_key_of(columns, values);
  const RowKey* formed = std::get_if<RowKey>(&key);
  if (!formed) return out;
  auto staged = state.draft.updates.find(*formed);
  if (staged == state.draft.updates.end()) return out;
  const StagedRow& row = staged->second;
  for (std::size_t i = 0; i < out.size() && i < row.values.size(); ++i) {
    // A column beyond the stored originals is compared with a default Cell.
    const Cell& before = i < row.original.size() ? row.original[i] : Cell{};
    if (row.values[i] != before) out[i] = row.values[i];
  }
  return out;
}

}  // namespace vesk::engine
