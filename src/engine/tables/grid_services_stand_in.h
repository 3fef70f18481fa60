#pragma once
// STAND-IN for the table-grid services the table states are built for, until
// the table-grid issue lands: reading an open table's structure, reloading
// its shown rows, reading one cell whole, the review list of the staged
// work and the wholesale replacement of a draft. They answer from what the
// engine already holds (the table-view map and the loaded rows), never from
// the database. The table-grid issue replaces this file.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "engine/tables/table_draft.h"

namespace vesk::engine {

struct TableState;

// The open table's columns; "This table is not open on the connection" when
// the table-view map has none.
base::Async<core::Result<std::vector<TableColumn>>> load_table_structure(EngineContext engine, std::uint64_t handle,
                                                                         std::string schema, std::string name);
// Nothing to reload without the grid's pages.
base::Async<core::Result<void>> reload_table_rows(EngineContext engine, std::uint64_t handle, std::string schema,
                                                  std::string name, std::uint32_t pages);
// The cell as loaded.
base::Async<core::Result<Cell>> read_cell_value(EngineContext engine, std::uint64_t handle, std::string schema,
                                                std::string name, RowKey key, std::string column);

struct ReviewCell {
  std::string column;
  Cell before;
  Cell after;
};
struct ReviewItem {
  enum class Kind : std::uint8_t { Update, Insert, Delete };
  Kind kind = Kind::Update;
  std::string title;  // "Row " and the key, or "New row " and its id
  std::vector<ReviewCell> cells;
};
std::vector<ReviewItem> build_edit_review(const TableDraft& draft, std::span<const TableColumn> columns);

// Replaces the draft and the undo base together, so the replacement is no
// undo step; clashes of rows no longer staged go, and a recorded save
// outcome is dropped unless a save runs. Under the state's lock.
void retain_row_drafts(TableState& state, TableDraft draft);

}  // namespace vesk::engine
