#pragma once
// A table's staged work: new rows, staged updates of loaded rows and rows
// marked for deletion, with the row keys that name loaded rows. The kept
// copy holds a whole draft; the undo history holds what each command
// changed.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/grid_column.h"
#include "core/catalog/value_class.h"

namespace vesk::engine {

// One column of an open table and its value kind, as the catalog reads them.
using TableColumn = core::GridColumn;
using ValueKind = core::ValueClass;

// A cell value; none is SQL NULL.
using Cell = std::optional<std::string>;
// One value per column, in column order.
using RowValues = std::vector<Cell>;
// The texts of a row's key columns by ascending key ordinal. The standard
// ordering of a vector of strings is the one the draft's maps need: text by
// text, each by its bytes, a prefix first.
using RowKey = std::vector<std::string>;

// A cell of a new row.
struct InsertCell {
  enum class Kind : std::uint8_t { Default, Null, Value };
  Kind kind = Kind::Default;
  std::string text;  // Value only, kept exactly as typed

  static InsertCell default_cell() { return {}; }
  static InsertCell null_cell() { return {Kind::Null, {}}; }
  static InsertCell value(std::string text) { return {Kind::Value, std::move(text)}; }

  friend bool operator==(const InsertCell&, const InsertCell&) = default;
};

struct NewRow {
  std::uint64_t id = 0;
  std::vector<InsertCell> cells;  // in column order

  friend bool operator==(const NewRow&, const NewRow&) = default;
};

struct StagedRow {
  RowValues original;  // the row as the database last had it
  RowValues values;    // the staged values

  friend bool operator==(const StagedRow&, const StagedRow&) = default;
};

struct TableDraft {
  std::vector<NewRow> inserts;
  std::map<RowKey, StagedRow> updates;
  std::map<RowKey, RowValues> deletes;  // the row's values when it was marked

  bool empty() const { return inserts.empty() && updates.empty() && deletes.empty(); }

  friend bool operator==(const TableDraft&, const TableDraft&) = default;
};

inline bool draft_equals(const TableDraft& a, const TableDraft& b) { return a == b; }
inline TableDraft clone_draft(const TableDraft& draft) { return draft; }

// The sum of the byte lengths of the row's non-NULL values.
std::uint64_t row_size(const RowValues& values);

}  // namespace vesk::engine
