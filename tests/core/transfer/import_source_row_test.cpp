// A source row held as one block: every cell reads back as it was given,
// copies are deep, and what a row holds stays within what the import
// budget counts for it, whatever its cells' sizes.

#include "core/transfer/import/import_source_row.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/transfer/import/import_source.h"

namespace vesk::core {
namespace {

using namespace std::string_literals;
using Cell = ImportSourceCell;

std::uint64_t counted_bytes(const ImportSourceRow& row) {
  return import_record_bytes * (1 + row.size()) + row.text_bytes();
}

TEST(ImportSourceRowTest, CellsReadBackCopiesAreDeepAndTheBlockStaysWithinItsCount) {
  const std::vector<std::vector<Cell>> rows = {
      {},
      {Cell::of_text("")},
      {Cell::null()},
      {Cell::absent(), Cell::of_text("x")},
      {Cell::of_text("a\0b"s), Cell::null(), Cell::of_text(""), Cell::absent()},
      {Cell::of_text(std::string(21, 'm')), Cell::of_text(std::string(40, 'n')), Cell::of_text(std::string(33, 'o'))},
      {Cell::of_text(std::string(100'000, 'w'))},
      std::vector<Cell>(1000, Cell::of_text("1")),
      std::vector<Cell>(1000, Cell::null()),
  };
  for (const std::vector<Cell>& cells : rows) {
    const ImportSourceRow row(cells);
    ASSERT_EQ(row.size(), cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(row[i], cells[i]) << i;
    EXPECT_EQ(row.owned_cells(), cells);

    ImportSourceRow copy = row;
    EXPECT_EQ(copy, row);
    ImportSourceRow moved = std::move(copy);
    EXPECT_EQ(moved, row);
    if (!cells.empty()) {
      // A change goes through owned cells and a new row; the first stays.
      std::vector<Cell> changed = row.owned_cells();
      changed.back() = changed.back().kind == Cell::Kind::Null ? Cell::of_text("") : Cell::null();
      const ImportSourceRow other(changed);
      EXPECT_FALSE(other == row);
      EXPECT_EQ(row.owned_cells(), cells);
    }

    EXPECT_LE(row.held_bytes(), counted_bytes(row)) << cells.size() << " cells, " << row.text_bytes() << " bytes";
  }
}

TEST(ImportSourceRowTest, TheBuilderWritesTextsInPiecesAndDropsWhatANullHeld) {
  ImportSourceRowBuilder builder;
  builder.text() += "\\\\";
  builder.text() += "x";
  builder.drop_open_prefix(1);
  builder.end_text();
  builder.text() += "NULL";
  builder.end_without_text(Cell::Kind::Null);
  builder.add_text("tail");
  const ImportSourceRow first = builder.finish();
  EXPECT_EQ(first, (ImportSourceRow{Cell::of_text("\\x"), Cell::null(), Cell::of_text("tail")}));
  // The scratch is kept for the next row but none of its cells.
  builder.add_absent();
  EXPECT_EQ(builder.finish(), (ImportSourceRow{Cell::absent()}));
}

}  // namespace
}  // namespace vesk::core
