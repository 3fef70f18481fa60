/*
 * Walks a page row by row and lists the cells that hold a cut or binary marker, each with its
 * zero-based row and column and the texts to show for it. Two row containers share one template:
 * in a page whose second row starts with a cut value and is otherwise plain, the list is the
 * single entry (1, 0).
 */
#include "server/dispatch/special_cells.h"

#include <string>

#include "core/dialect/cell_texts.h"
#include "core/dialect/cut_value_text.h"
#include "engine/tables/row_json.h"

namespace vesk::server {

namespace {

// These two overloads hide whether the rows are held directly or through pointers, which must not
// be null.
const core::PageRow& row_at(const std::vector<core::PageRow>& rows, std::size_t i) { return rows[i]; }
const core::PageRow& row_at(std::span<const core::PageRow* const> rows, std::size_t i) { return *rows[i]; }

template <class Rows>
std::vector<SpecialCellDto> special_cells_of(const Rows& rows) {
  std::vector<SpecialCellDto> special;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const core::PageRow& cells = row_at(rows, row);
    for (std::size_t col = 0; col < cells.size(); ++col) {
      const auto& cell = cells[col];
      // Both markers begin with NUL: any other cell is plain text.
      if (!cell || !cell->starts_with('\0')) continue;
      SpecialCellDto entry{static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col)};
      // The cut marker is tested first. If it parses but cannot be described, the cell is still
      // listed as cut, with empty texts.
      if (core::parse_cut_marker(*cell)) {
        entry.cell_class = SpecialCellClass::Cut;
        auto described = core::describe_cut_value(*cell);
        entry.head = described ? described->preview : std::string();
        entry.tail = described ? described->suffix : std::string();
      } else if (engine::CellSummary summary = engine::value_marker_summary(cell);
                 summary.kind == engine::CellSummary::Kind::Binary) {
        entry.cell_class = SpecialCellClass::Binary;
        entry.head = std::string();
        entry.tail = std::move(summary.label);
      } else {
        // A leading NUL alone is not enough: a cell that is neither cut nor binary stays out of
        // the list.
        continue;
      }
      special.push_back(std::move(entry));
    }
  }
  return special;
}

}  // namespace

std::vector<SpecialCellDto> special_cells(const std::vector<core::PageRow>& rows) { return special_cells_of(rows); }

std::vector<SpecialCellDto> special_cells(std::span<const core::PageRow* const> rows) {
  return special_cells_of(rows);
}

}  // namespace vesk::server
