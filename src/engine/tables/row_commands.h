#pragma once
// Commands on whole rows of a table grid: copying rows as new rows, taking
// back a row's deletion mark, reading a row given as JSON into its staged
// update, and telling every grid of a table that its rows changed.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/tables/command_frame.h"
#include "engine/tables/staging.h"
#include "engine/tables/table_draft.h"

namespace vesk::engine {

inline constexpr std::size_t max_duplicate_rows = 1000;

struct DuplicatedRows {
  TableChanges changes;
  std::vector<std::uint64_t> ids;  // the new rows, in the order of the keys
};
using DuplicateRowsResult = std::variant<DuplicatedRows, std::string>;

// Each key's current values (staged ones applied) become a new row; what the
// database fills (key and generated columns) and what is not loaded whole
// (binary and cut values) start Default. A key given twice gives two rows.
DuplicateRowsResult duplicate_rows(const EngineState& engine, const OpenTableRef& table,
                                   std::span<const RowKey> keys);

// Never refuses; a row that is not marked changes nothing in the draft.
TableChanges keep_row(const EngineState& engine, const OpenTableRef& table, const RowKey& key);

// The row as a JSON object becomes its staged update: refused when the row
// is not loaded, when a changed column may not change, or when the text
// does not read as the row.
TableCommandResult stage_row_json(const EngineState& engine, const OpenTableRef& table, const RowKey& key,
                                  std::string_view text);

// The grids of the table reload: its rows changed in the database.
void notify_table_changed(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                          std::string_view name);

}  // namespace vesk::engine
