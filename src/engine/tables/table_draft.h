#pragma once
// A table's staged work: new rows, staged updates of loaded rows and rows
// marked for deletion, with the row keys that name loaded rows. The kept
// copy holds a whole draft; the undo history holds what each command
// changed. The keyed parts note what each change touches (draft_map.h).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/grid_column.h"
#include "core/catalog/value_class.h"
#include "engine/tables/draft_map.h"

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
// text, each by its bytes, a prefix first. (Declared in draft_map.h.)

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

using DraftUpdates = DraftMap<StagedRow>;
using DraftDeletes = DraftMap<RowValues>;  // the row's values when it was marked

struct TableDraft {
  std::vector<NewRow> inserts;
  DraftUpdates updates;
  DraftDeletes deletes;

  bool empty() const { return inserts.empty() && updates.empty() && deletes.empty(); }
  // The rows it names: staged updates, deletions and new rows.
  std::size_t rows() const { return inserts.size() + updates.size() + deletes.size(); }

  friend bool operator==(const TableDraft&, const TableDraft&) = default;
};

// The staged updates as they were before a command that may yet be refused:
// each key is saved before its first change and put back by `restore`, so
// taking back a refused command costs what it changed, not what the draft
// holds.
class UpdatesRollback {
 public:
  explicit UpdatesRollback(DraftUpdates& updates) : updates_(updates) {}

  void save(const RowKey& key) {
    if (saved_.contains(key)) return;
    const DraftUpdates& updates = updates_;
    auto found = updates.find(key);
    saved_.emplace(key, found == updates.end() ? std::nullopt : std::optional<StagedRow>(found->second));
  }
  void restore() {
    for (auto& [key, entry] : saved_) {
      if (entry) {
        updates_.insert_or_assign(key, std::move(*entry));
      } else {
        updates_.erase(key);
      }
    }
    saved_.clear();
  }

 private:
  DraftUpdates& updates_;
  std::map<RowKey, std::optional<StagedRow>> saved_;
};

inline bool draft_equals(const TableDraft& a, const TableDraft& b) { return a == b; }
inline TableDraft clone_draft(const TableDraft& draft) { return draft; }

// The sum of the byte lengths of the row's non-NULL values.
std::uint64_t row_size(const RowValues& values);

}  // namespace vesk::engine
