/*
 * Renders a draft as display texts without changing it. Updates, deletions and new rows are walked
 * in turn; every value passes through review_value_text and every position through column_name,
 * while clashes are matched to updates by row key and column position. review_table_edits finds
 * the open table's columns first and then holds the state's lock for the whole build. The items
 * own their texts, so they stay valid after the lock is released.
 */
#include "engine/tables/edit_review.h"

#include <memory>
#include <mutex>
#include <utility>

#include "base/text/unicode_text.h"
#include "core/dialect/table_queries.h"
#include "engine/tables/row_json.h"
#include "engine/tables/row_keys.h"
#include "engine/tables/table_reads.h"
#include "engine/tables/table_state.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

namespace {

// A position past the known columns is shown as its zero-based number: with three columns,
// position 3 gives "3".
std::string column_name(std::span<const TableColumn> columns, std::size_t position) {
  return position < columns.size() ? columns[position].name : std::to_string(position);
}

// No result means no clash on this cell. A clash whose database value is null gives the text
// "NULL" instead, so the two stay apart.
std::optional<std::string> clash_text(const ClashRecords& clashes, const RowKey& key, std::size_t position) {
  auto row = clashes.find(key);
  if (row == clashes.end()) return std::nullopt;
  for (const ClashEntry& clash : row->second) {
    if (clash.column == position) return review_value_text(clash.theirs);
  }
  return std::nullopt;
}

}  // namespace

// The null test must come first, since the later ones look inside the value. Marker values are
// replaced by their label before any cutting, so a label is never shortened.
std::string review_value_text(const Cell& value) {
  if (!value) return "NULL";
  if (value->empty()) return "\"\"";
  if (CellSummary summary = value_marker_summary(value); summary.kind != CellSummary::Kind::Plain) {
    return std::move(summary.label);
  }
  const std::string_view head = base::first_code_points(*value, review_text_chars);
  // The limit counts code points but the comparison is in bytes: 120 two-byte characters give a
  // head of 240 bytes, equal to the value, and stay whole; one more character makes the head
  // shorter and adds the "…".
  if (head.size() < value->size()) return std::string(head) + "…";
  return *value;
}

std::string review_key_text(std::span<const TableColumn> columns, const RowKey& key) {
  const std::vector<const TableColumn*> key_columns = core::ordered_key_columns(columns);
  std::string out;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (!out.empty()) out += ", ";
    // Key parts beyond the known key columns appear without a name: {"1", "x"} gives "a 1, b x"
    // for key columns a and b, but "a 1, x" if only a is known.
    if (i < key_columns.size()) {
      out += key_columns[i]->name;
      out += ' ';
    }
    out += key[i];
  }
  return out;
}

std::vector<ReviewItem> build_edit_review(const TableDraft& draft, std::span<const TableColumn> columns) {
  return build_edit_review(draft, ClashRecords{}, columns);
}

std::vector<ReviewItem> build_edit_review(const TableDraft& draft, const ClashRecords& clashes,
                                          std::span<const TableColumn> columns) {
  std::vector<ReviewItem> items;
  for (const auto& [key, row] : draft.updates) {
    if (draft.deletes.contains(key)) continue;
    ReviewItem item{.kind = ReviewItem::Kind::Update,
                    .title = "Row " + review_key_text(columns, key),
                    .key = key,
                    .undo = ReviewUndo::UndoUpdate,
                    .undo_label = "Undo"};
    for (std::size_t position : changed_columns_of_row(row)) {
      // An original row shorter than this position gives a null cell, so the text before the
      // change reads "NULL".
      const Cell before = position < row.original.size() ? row.original[position] : Cell();
      item.cells.push_back({column_name(columns, position), review_value_text(before),
                            review_value_text(row.values[position]), clash_text(clashes, key, position)});
    }
    items.push_back(std::move(item));
  }
  for (const auto& [key, values] : draft.deletes) {
    ReviewItem item{.kind = ReviewItem::Kind::Delete,
                    .title = "Row " + review_key_text(columns, key),
                    .key = key,
                    .undo = ReviewUndo::UndoDelete,
                    .undo_label = "Keep row"};
    for (std::size_t i = 0; i < values.size(); ++i) {
      item.cells.push_back({column_name(columns, i), review_value_text(values[i]), std::nullopt, std::nullopt});
    }
    items.push_back(std::move(item));
  }
  // New rows are numbered by place, not by id: ids 7 and 9 show as 1 and 2, and 9 becomes 1 once 7
  // is removed. Actions must therefore use insert_id.
  std::uint64_t number = 0;
  for (const NewRow& row : draft.inserts) {
    ReviewItem item{.kind = ReviewItem::Kind::Insert,
                    .title = "New row " + std::to_string(++number),
                    .insert_id = row.id,
                    .undo = ReviewUndo::DropInsert,
                    .undo_label = "Remove"};
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      const InsertCell& cell = row.cells[i];
      // Cells left at their default are skipped, so a new row with nothing filled in gives an item
      // without cells. Any other kind that is not Value shows as "NULL".
      if (cell.kind == InsertCell::Kind::Default) continue;
      const Cell value = cell.kind == InsertCell::Kind::Value ? Cell(cell.text) : Cell();
      item.cells.push_back({column_name(columns, i), std::nullopt, review_value_text(value), std::nullopt});
    }
    items.push_back(std::move(item));
  }
  return items;
}

core::Result<std::vector<ReviewItem>> review_table_edits(const EngineState& engine, std::uint64_t handle,
                                                         std::string_view schema, std::string_view name) {
  // Checked before the state is fetched, so asking about a table that is not open fails without
  // creating a state for it.
  auto view = open_view_of(engine, handle, schema, name);
  if (!view) return std::unexpected(std::move(view.error()));
  std::shared_ptr<TableState> state = table_state_get_or_open(*engine.tables, handle, schema, name);
  std::lock_guard guard(state->mutex);
  return build_edit_review(state->draft, state->clashes, view->columns);
}

}  // namespace vesk::engine
