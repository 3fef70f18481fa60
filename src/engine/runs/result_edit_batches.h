#pragma once
// A query result's staged edits split into one batch per source table, in
// that table's own terms: its column names and the primary-key values that
// find the row. Nothing is written when any change cannot be placed.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/vesk_error.h"
#include "engine/runs/result_edit_plan.h"

namespace vesk::engine {

// A cell text, or none for NULL.
using EditValue = std::optional<std::string>;

// A column (a result column key, or a table's column name) and a value.
struct EditCell {
  std::string column;
  EditValue value;

  friend bool operator==(const EditCell&, const EditCell&) = default;
};

struct StagedResultUpdate {
  std::vector<EditValue> key;  // the result row's key, in key-position order
  std::vector<EditCell> changes;
  std::vector<EditCell> originals;
};
struct StagedResultDelete {
  std::vector<EditValue> key;
  std::vector<EditCell> cells;
};
using StagedResultInsert = std::vector<EditCell>;

struct StagedResultEdits {
  std::vector<StagedResultUpdate> updates;
  std::vector<StagedResultInsert> inserts;
  std::vector<StagedResultDelete> deletes;
};

struct TableRowUpdate {
  std::vector<EditValue> key;  // the table's key values, in its key order
  std::vector<EditCell> changes;
  std::vector<EditCell> originals;

  friend bool operator==(const TableRowUpdate&, const TableRowUpdate&) = default;
};
struct TableRowDelete {
  std::vector<EditValue> key;
  std::vector<EditCell> values;

  friend bool operator==(const TableRowDelete&, const TableRowDelete&) = default;
};

struct TableEditBatch {
  std::string schema;
  std::string table;
  // The table's key columns as the result's plan read them.
  std::vector<std::string> key_columns;
  std::vector<TableRowUpdate> updates;
  std::vector<std::vector<EditCell>> inserts;
  std::vector<TableRowDelete> deletes;

  friend bool operator==(const TableEditBatch&, const TableEditBatch&) = default;
};

// The table a result column writes to, and the table's column name.
std::expected<ResultColumnSource, core::VeskError> resolve_result_column(const ResultEditPlan& plan,
                                                                         std::string_view column_key);

// The table's primary-key values taken from a result row's key.
std::expected<std::vector<EditValue>, core::VeskError> table_row_key(const ResultEditTable& table,
                                                                     const std::vector<EditValue>& row_key);

// A cell as the table compares it: none for a value left out (a binary
// value or its size text); PostgreSQL's "t"/"f" of a bool column as
// "true"/"false" and a bpchar value without its trailing blanks.
std::optional<EditValue> value_for_table(core::EngineKind engine, const ResultEditColumn& column,
                                         const EditValue& value);

// The batches with at least one change, in the plan's table order.
std::expected<std::vector<TableEditBatch>, core::VeskError> result_edit_statements(const ResultEditPlan& plan,
                                                                                    const StagedResultEdits& edits);

}  // namespace vesk::engine
