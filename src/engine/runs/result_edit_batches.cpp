/*
 * Turns edits staged on a result grid into changes per source table. Each result column key is
 * resolved through the plan to a table index and a column name, and each result row key is
 * narrowed to the key of one table. Batches are built at the same indexes as the plan's tables,
 * and those without changes are dropped at the end. The first edit that cannot be placed ends the
 * work with an error, so the caller gets no partial list.
 */
#include "engine/runs/result_edit_batches.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/dialect/cell_texts.h"

namespace vesk::engine {

namespace {

using core::VeskError;

// The pointer is into `plan` and lasts only as long as its columns do; null means that no column
// has this key.
const ResultEditColumn* plan_column(const ResultEditPlan& plan, std::string_view key) {
  auto it = std::ranges::find(plan.columns, key, [](const ResultEditColumn& c) -> const std::string& {
    return c.column.name;
  });
  return it == plan.columns.end() ? nullptr : &*it;
}

VeskError missing_column(std::string_view key) {
  return VeskError::other("That column does not exist").with_detail(std::string(key));
}

}  // namespace

std::expected<ResultColumnSource, VeskError> resolve_result_column(const ResultEditPlan& plan,
                                                                   std::string_view column_key) {
  const ResultEditColumn* column = plan_column(plan, column_key);
  if (!column) return std::unexpected(missing_column(column_key));
  if (!column->source) return std::unexpected(VeskError::other(std::string(computed_column_message)));
  const ResultEditTable& table = plan.tables[column->source->table];
  if (!table.editable) return std::unexpected(VeskError::other(table.name + " cannot be written from this result"));
  return *column->source;
}

// Picks the table's values by position out of the key that spans the whole result row: positions
// {1, 2} of the key (7, 40, 3) give (40, 3). A row key too short for a position is refused.
std::expected<std::vector<EditValue>, VeskError> table_row_key(const ResultEditTable& table,
                                                               const std::vector<EditValue>& row_key) {
  std::vector<EditValue> key;
  key.reserve(table.key_positions.size());
  for (std::size_t position : table.key_positions) {
    if (position >= row_key.size()) return std::unexpected(VeskError::other("The row key does not match the result"));
    key.push_back(row_key[position]);
  }
  return key;
}

// The two layers of optional differ: an empty outer one means the value cannot be compared and is
// left out, while a filled outer one around an empty `EditValue` is a real NULL.
std::optional<EditValue> value_for_table(core::EngineKind engine, const ResultEditColumn& column,
                                         const EditValue& value) {
  if (!value) return EditValue{};
  const std::string& text = *value;
  if (core::is_binary_cell_text(text) || text.starts_with("<binary")) return std::nullopt;
  if (engine != core::EngineKind::Postgres) return value;
  if (column.column.value_class == core::ValueClass::Bool && text.size() == 1) {
    if (text == "t") return EditValue("true");
    if (text == "f") return EditValue("false");
  }
  // A bpchar value comes padded to its declared length, and PostgreSQL ignores that padding when
  // it compares such values.
  if (column.column.data_type == "bpchar") {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    return EditValue(std::move(trimmed));
  }
  return value;
}

std::expected<std::vector<TableEditBatch>, VeskError> result_edit_statements(const ResultEditPlan& plan,
                                                                              const StagedResultEdits& edits) {
  std::vector<TableEditBatch> batches;
  batches.reserve(plan.tables.size());
  for (const ResultEditTable& table : plan.tables) batches.push_back({.schema = table.schema, .table = table.name, .key_columns = table.key_columns});

  for (const StagedResultUpdate& staged : edits.updates) {
    // A row of a join can change several tables, so its cells are first gathered by table index,
    // one update for each table touched.
    std::map<std::size_t, TableRowUpdate> touched;
    for (const EditCell& cell : staged.changes) {
      auto source = resolve_result_column(plan, cell.column);
      if (!source) return std::unexpected(std::move(source.error()));
      // The new value goes on as the user staged it; only originals and deleted cells pass through
      // `value_for_table`.
      touched[source->table].changes.push_back({source->column, cell.value});
    }
    for (const EditCell& cell : staged.originals) {
      auto source = resolve_result_column(plan, cell.column);
      if (!source) return std::unexpected(std::move(source.error()));
      // The column lookup cannot give null here, since `resolve_result_column` has just found the
      // same key.
      auto value = value_for_table(plan.engine, *plan_column(plan, cell.column), cell.value);
      if (!value) continue;
      touched[source->table].originals.push_back({source->column, std::move(*value)});
    }
    for (auto& [index, update] : touched) {
      // Originals alone change nothing in their table.
      if (update.changes.empty()) continue;
      auto key = table_row_key(plan.tables[index], staged.key);
      if (!key) return std::unexpected(std::move(key.error()));
      update.key = std::move(*key);
      std::vector<TableRowUpdate>& updates = batches[index].updates;
      // A join can show one table row many times. If customer 7 stands in two result rows and both
      // set the name to "Ann", one update is kept; if one sets "Ann" and the other "Bob", the
      // whole save is refused.
      auto same_row = std::ranges::find(updates, update.key, &TableRowUpdate::key);
      if (same_row == updates.end()) {
        updates.push_back(std::move(update));
      } else if (same_row->changes != update.changes) {
        return std::unexpected(
            VeskError::other("Two rows of the result change the same row of " + plan.tables[index].name +
                             " in different ways")
                .with_hint("Change that row once, or save one of them first."));
      }
    }
  }

  if (!edits.deletes.empty()) {
    if (!plan.row_table) return std::unexpected(VeskError(core::ErrorKind::ReadOnly, std::string(nothing_from_a_table_message)));
    // Deletes go to this one table, even when the result row also shows columns of others.
    const std::size_t index = *plan.row_table;
    for (const StagedResultDelete& staged : edits.deletes) {
      auto key = table_row_key(plan.tables[index], staged.key);
      if (!key) return std::unexpected(std::move(key.error()));
      std::vector<TableRowDelete>& deletes = batches[index].deletes;
      // Two result rows may stand for the same table row, which is deleted once.
      if (std::ranges::find(deletes, *key, &TableRowDelete::key) != deletes.end()) continue;
      TableRowDelete& row = deletes.emplace_back(TableRowDelete{.key = std::move(*key)});
      for (const EditCell& cell : staged.cells) {
        const ResultEditColumn* column = plan_column(plan, cell.column);
        // Cells of computed columns or other tables are passed over rather than refused, because
        // they say nothing about the row being deleted.
        if (!column || !column->source || column->source->table != index) continue;
        auto value = value_for_table(plan.engine, *column, cell.value);
        if (value) row.values.push_back({column->source->column, std::move(*value)});
      }
    }
  }

  if (!edits.inserts.empty()) {
    if (!plan.insert_table) {
      return std::unexpected(VeskError::other(
          plan.add_blocked.value_or("Rows can only be added to a result that shows the columns of one table")));
    }
    // The plan sets `insert_table` only when all columns come from that table, so the source's
    // table index needs no check here.
    for (const StagedResultInsert& staged : edits.inserts) {
      std::vector<EditCell> row;
      for (const EditCell& cell : staged) {
        const ResultEditColumn* column = plan_column(plan, cell.column);
        if (!column) return std::unexpected(missing_column(cell.column));
        if (!column->source) return std::unexpected(VeskError::other(std::string(computed_column_message)));
        row.push_back({column->source->column, cell.value});
      }
      batches[*plan.insert_table].inserts.push_back(std::move(row));
    }
  }

  // Removed last, because the steps above find batches by table index and this shifts them.
  std::erase_if(batches, [](const TableEditBatch& batch) {
    return batch.updates.empty() && batch.inserts.empty() && batch.deletes.empty();
  });
  return batches;
}

}  // namespace vesk::engine
