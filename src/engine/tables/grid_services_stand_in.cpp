/*
 * Answers structure, reload and cell requests from the open table's copied entry and the rows
 * already loaded, with no request to a database. Its coroutines never suspend on other work, and
 * each reports a table that is not open as NotFound before anything else. The review list and the
 * draft replacement work directly on the draft they are given. retain_row_drafts has the same
 * signature as the one in draft_replacement.cpp, so a program can link only one of them.
 */
#include "engine/tables/grid_services_stand_in.h"

#include <algorithm>
#include <mutex>

#include "engine/tables/open_tables_stand_in.h"
#include "engine/tables/row_keys.h"
#include "engine/tables/table_state.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

namespace {

core::VeskError not_open() { return core::VeskError(core::ErrorKind::NotFound, std::string(not_open_text)); }

// Joins the bare key parts without column names: {"1", "x"} gives "1, x".
std::string key_text(const RowKey& key) {
  std::string out;
  for (const std::string& part : key) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

}  // namespace

// The names are taken by value so that they live in the coroutine's frame and outlast the caller's
// arguments.
base::Async<core::Result<std::vector<TableColumn>>> load_table_structure(EngineContext engine, std::uint64_t handle,
                                                                         std::string schema, std::string name) {
  auto open = copy_open_table(*engine, handle, schema, name);
  if (!open) co_return std::unexpected(not_open());
  co_return std::move(open->columns);
}

// Success means only that the table is open: the loaded rows are left as they are and the last
// argument is ignored.
base::Async<core::Result<void>> reload_table_rows(EngineContext engine, std::uint64_t handle, std::string schema,
                                                  std::string name, std::uint32_t) {
  if (!copy_open_table(*engine, handle, schema, name)) co_return std::unexpected(not_open());
  co_return core::Result<void>{};
}

base::Async<core::Result<Cell>> read_cell_value(EngineContext engine, std::uint64_t handle, std::string schema,
                                                std::string name, RowKey key, std::string column) {
  auto open = copy_open_table(*engine, handle, schema, name);
  if (!open) co_return std::unexpected(not_open());
  const auto found = std::ranges::find(open->columns, column, &TableColumn::name);
  if (found == open->columns.end()) co_return core::fail(core::VeskError::other("That column does not exist"));
  const auto position = static_cast<std::size_t>(found - open->columns.begin());
  // Looks the state up without opening one, so a read leaves no new state behind.
  std::shared_ptr<TableState> state = table_state_get(*engine->tables, handle, schema, name);
  if (state) {
    // Nothing is awaited while the guard lives, so the mutex is unlocked on the thread that locked
    // it.
    std::lock_guard guard(state->mutex);
    if (auto row = state->loaded_rows.find(key); row != state->loaded_rows.end() && position < row->second.values.size()) {
      // The value is copied into the result before the guard is released. A null cell is a
      // successful answer, unlike a row that is not loaded.
      co_return row->second.values[position];
    }
  }
  co_return core::fail(core::VeskError::other(std::string(row_not_loaded_text)));
}

std::vector<ReviewItem> build_edit_review(const TableDraft& draft, std::span<const TableColumn> columns) {
  auto name_of = [&](std::size_t i) { return i < columns.size() ? columns[i].name : std::to_string(i); };
  std::vector<ReviewItem> items;
  for (const auto& [key, row] : draft.updates) {
    if (draft.deletes.contains(key)) continue;
    ReviewItem item{ReviewItem::Kind::Update, "Row " + key_text(key), {}};
    // Compares only the positions both lists have: with four values and three originals, the
    // fourth is not looked at. An update without differences still gives an item with no cells.
    for (std::size_t i = 0; i < row.values.size() && i < row.original.size(); ++i) {
      if (row.values[i] != row.original[i]) item.cells.push_back({name_of(i), row.original[i], row.values[i]});
    }
    items.push_back(std::move(item));
  }
  for (const NewRow& row : draft.inserts) {
    // The title carries the row's id, so it does not change when another new row is removed.
    ReviewItem item{ReviewItem::Kind::Insert, "New row " + std::to_string(row.id), {}};
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      const InsertCell& cell = row.cells[i];
      if (cell.kind == InsertCell::Kind::Default) continue;
      item.cells.push_back({name_of(i), std::nullopt, cell.kind == InsertCell::Kind::Value ? Cell(cell.text) : Cell()});
    }
    items.push_back(std::move(item));
  }
  for (const auto& [key, row] : draft.deletes) {
    ReviewItem item{ReviewItem::Kind::Delete, "Row " + key_text(key), {}};
    for (std::size_t i = 0; i < row.size(); ++i) item.cells.push_back({name_of(i), row[i], std::nullopt});
    items.push_back(std::move(item));
  }
  return items;
}

void retain_row_drafts(TableState& state, TableDraft draft) {
  // The copy must come before the move below, which empties `draft`.
  state.draft = clone_draft(draft);
  state.undo_base = std::move(draft);
  std::erase_if(state.clashes, [&](const auto& entry) { return !state.draft.updates.contains(entry.first); });
  if (!is_saving(state.save_state)) state.save_state = save_states::Idle{};
}

}  // namespace vesk::engine
