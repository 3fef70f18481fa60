/*
 * Turns a place among the rows an import writes into a row of the parsed source, and builds that
 * row's cells on request. Each read goes first through the ascending list of skipped rows, then
 * lays the changed values over the source cells. Both lists are searched by halving, so a list out
 * of order gives wrong rows or values. Copying a row and comparing two sets go through that same
 * reader.
 */
#include "core/transfer/import/import_row_set.h"

#include <algorithm>
#include <ranges>

namespace vesk::core {

std::uint64_t ImportRowSet::source_row(std::size_t position) const {
  // Row `position` comes after exactly the skipped rows j with
  // skipped[j] - j <= position, a count that rises with j.
  const auto indexes = std::views::iota(std::size_t{0}, skipped.size());
  // With skipped {1, 3}, position 1 passes j = 0 (1 <= 1) but not j = 1 (3 - 1 = 2), so one row
  // lies before it and the result is 2. When all pass, the end of the index range reads as
  // skipped.size().
  const std::size_t before =
      *std::ranges::partition_point(indexes, [&](std::size_t j) { return skipped[j] - j <= position; });
  return position + before;
}

void ImportRowSet::skip(std::size_t position) {
  // Must come before the insert, which shifts the mapping. The result is a row not yet skipped, so
  // the list stays free of duplicates. `position` must be below size().
  const std::uint64_t row = source_row(position);
  skipped.insert(std::upper_bound(skipped.begin(), skipped.end(), row), row);
}

void read_import_row(const ImportRowSet& rows, std::size_t position, std::vector<ImportCellView>& cells) {
  cells.clear();
  const std::uint64_t source_row = rows.source_row(position);
  const ImportSourceRow& row = (*rows.source)[source_row];
  auto changed = std::lower_bound(rows.changed.begin(), rows.changed.end(), source_row,
                                  [](const ChangedImportValue& value, std::uint64_t r) { return value.row < r; });
  const auto changed_end = std::find_if(changed, rows.changed.end(),
                                        [source_row](const ChangedImportValue& value) { return value.row != source_row; });
  for (std::uint32_t c = 0; c < rows.columns.size(); ++c) {
    const std::optional<std::uint32_t> feed = rows.feeds[c];
    if (!feed) {
      cells.push_back({c, std::nullopt});
      continue;
    }
    if (*feed >= row.size()) continue;
    const ImportSourceCellView cell = row[*feed];
    if (cell.kind == ImportSourceCell::Kind::Absent) continue;
    if (cell.kind == ImportSourceCell::Kind::Null) {
      cells.push_back({c, std::nullopt});
      continue;
    }
    while (changed != changed_end && changed->column < c) ++changed;
    // Columns and changed values both ascend, so one forward pass pairs them. A changed value
    // replaces source text only; Null and Absent cells were settled above.
    if (changed != changed_end && changed->column == c) {
      cells.push_back({c, std::string_view(changed->value)});
      continue;
    }
    cells.push_back({c, cell.text});
  }
}

ImportRow import_row_at(const ImportRowSet& rows, std::size_t position) {
  std::vector<ImportCellView> cells;
  read_import_row(rows, position, cells);
  ImportRow row;
  row.reserve(cells.size());
  for (const ImportCellView& cell : cells) {
    std::optional<std::string> value;
    if (cell.value) value.emplace(*cell.value);
    row.push_back({rows.columns[cell.column], std::move(value)});
  }
  return row;
}

bool operator==(const ImportRowSet& a, const ImportRowSet& b) {
  if (a.size() != b.size()) return false;
  std::vector<ImportCellView> x;
  std::vector<ImportCellView> y;
  for (std::size_t i = 0; i < a.size(); ++i) {
    read_import_row(a, i, x);
    read_import_row(b, i, y);
    const bool same = std::equal(x.begin(), x.end(), y.begin(), y.end(), [&](const ImportCellView& p, const ImportCellView& q) {
      // Compared by name, since the same column may have another index in the other set.
      return a.columns[p.column] == b.columns[q.column] && p.value == q.value;
    });
    if (!same) return false;
  }
  return true;
}

ImportRowSet import_row_set(std::vector<ImportRow> rows) {
  ImportRowSet set;
  auto source = std::make_shared<std::vector<ImportSourceRow>>();
  source->reserve(rows.size());
  std::vector<std::size_t> places;
  std::vector<ImportSourceCell> cells;
  for (ImportRow& row : rows) {
    // Each cell takes the first column of its name after the cell before
    // it, so the row's own order holds.
    places.clear();
    std::size_t next = 0;
    for (const ImportCell& cell : row) {
      // Rows (a, b) and (b, a) give columns a, b, a: in the second row b takes place 1, and a,
      // searched from 2, is added there.
      std::size_t place = next;
      while (place < set.columns.size() && set.columns[place] != cell.column) ++place;
      if (place == set.columns.size()) set.columns.push_back(cell.column);
      places.push_back(place);
      next = place + 1;
    }
    cells.assign(set.columns.size(), ImportSourceCell::absent());
    for (std::size_t i = 0; i < row.size(); ++i) {
      std::optional<std::string>& value = row[i].value;
      cells[places[i]] = value ? ImportSourceCell::of_text(std::move(*value)) : ImportSourceCell::null();
    }
    source->emplace_back(cells);
  }
  // Done last, when the columns are complete. Earlier rows may be shorter than the columns; their
  // missing cells read as left out.
  for (std::uint32_t c = 0; c < set.columns.size(); ++c) set.feeds.push_back(c);
  set.source = std::move(source);
  return set;
}

std::uint64_t import_row_set_bytes(const ImportRowSet& rows) {
  std::uint64_t bytes = 8 * rows.skipped.size() + 8 * rows.feeds.size();
  for (const std::string& column : rows.columns) bytes += 32 + column.size();
  for (const ChangedImportValue& value : rows.changed) bytes += 48 + value.value.size();
  return bytes;
}

}  // namespace vesk::core
