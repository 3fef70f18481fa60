#pragma once
// The rows an import writes, held as places in the parsed source instead of
// copies of its cells: a source of twenty million cells would otherwise be
// held twice over while it is checked, tried and run. Only the values a
// check writes in another form (binary texts, trimmed numbers, yes/no words
// as the engine spells them) are kept apart, beside the source.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/transfer/import/import_source.h"

namespace vesk::core {

// One value for one target column; absent for NULL. Binary values come as
// binary cell texts.
struct ImportCell {
  std::string column;
  std::optional<std::string> value;

  friend bool operator==(const ImportCell&, const ImportCell&) = default;
};

// The cells a row sets, in its own order; columns left out take their
// defaults.
using ImportRow = std::vector<ImportCell>;

// A value written in another form than its source text.
struct ChangedImportValue {
  std::uint64_t row = 0;     // the source row
  std::uint32_t column = 0;  // into `ImportRowSet::columns`
  std::string value;

  friend bool operator==(const ChangedImportValue&, const ChangedImportValue&) = default;
};

struct ImportRowSet {
  // Never changed; shared with the draft that parsed it.
  std::shared_ptr<const std::vector<ImportSourceRow>> source;
  // The columns a row may set, in writing order, each with the source
  // column it reads, or none for a column always written NULL. An Absent
  // source cell (or one past the end of a short row) leaves its column out
  // of that row, to the table's default.
  std::vector<std::string> columns;
  std::vector<std::optional<std::uint32_t>> feeds;
  // The source rows not written, ascending. Kept instead of the rows that
  // are: a check that passes every row of a large source stores nothing.
  std::vector<std::uint64_t> skipped;
  std::vector<ChangedImportValue> changed;  // ascending by row, then column

  std::size_t size() const { return (source ? source->size() : 0) - skipped.size(); }
  bool empty() const { return size() == 0; }
  // The source row that row `position` is written from.
  std::uint64_t source_row(std::size_t position) const;
  // Leaves row `position` out; the rows after it move up one place.
  void skip(std::size_t position);

  // Equal when they write the same cells, row by row.
  friend bool operator==(const ImportRowSet& a, const ImportRowSet& b);
};

// One cell of a row as it is written; NULL when `value` is absent. The view
// points into the set's source or its changed values.
struct ImportCellView {
  std::uint32_t column = 0;  // into `ImportRowSet::columns`
  std::optional<std::string_view> value;
};

// The cells that row `position` sets, in column order, into `cells`.
void read_import_row(const ImportRowSet& rows, std::size_t position, std::vector<ImportCellView>& cells);

// Row `position` as a copy, for the few rows that are shown.
ImportRow import_row_at(const ImportRowSet& rows, std::size_t position);

// Rows given cell by cell, as a set over a source made of their values. A name may repeat in `columns` where rows name their
// cells in different orders, so every row is kept exactly as given.
ImportRowSet import_row_set(std::vector<ImportRow> rows);

// What the set holds beside its source, in bytes.
std::uint64_t import_row_set_bytes(const ImportRowSet& rows);

}  // namespace vesk::core
