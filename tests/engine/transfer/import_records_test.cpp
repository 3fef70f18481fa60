// The shared import records: a problem's line for the owner and the source
// bytes the memory budget counts.

#include "engine/transfer/import_records.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

TEST(ImportProblemText, RowAndColumnRowOnlyOrTheMessageAlone) {
  ImportProblem both;
  both.row = 3;
  both.column = "price";
  both.message = "Not a number";
  EXPECT_EQ(import_problem_text(both), "Row 3, price: Not a number");
  ImportProblem row_only = both;
  row_only.column.reset();
  EXPECT_EQ(import_problem_text(row_only), "Row 3: Not a number");
  ImportProblem neither = row_only;
  neither.row.reset();
  neither.warning = true;
  EXPECT_EQ(import_problem_text(neither), "Not a number");
}

TEST(ImportSourceRecord, HoldsTheParsedRowsWithTheirSourceBytes) {
  core::ImportParseOptions options;
  options.null_text = "NULL";
  auto parsed = core::read_import_source(core::ImportSource::text("a,bc\nxyz,NULL\n"), core::ExportFormat::Csv, options);
  ASSERT_TRUE(parsed) << parsed.error().message;
  const core::ImportSourceRow* first_row = parsed->rows.data();
  SharedImportSource source = share_import_source(*parsed);
  EXPECT_EQ(source->headers, (std::vector<std::string>{"a", "bc"}));
  EXPECT_EQ(source->source_bytes, 126u);
  // Moved in, not copied.
  EXPECT_EQ(source->rows.data(), first_row);
  EXPECT_EQ(source->cell(0, 0), SourceCell::of_text("xyz"));
  EXPECT_EQ(source->cell(0, 1), SourceCell::null());
  EXPECT_EQ(source->cell(0, 7), SourceCell::absent());
}

// Sources of many rows whose cells are of one size each: what the rows
// really hold, allocator blocks included, never passes what the import
// budget counts for them, from empty cells to long ones.
TEST(ImportSourceRecord, WhatASourceHoldsStaysWithinItsCountForAnyCellSize) {
  const struct {
    std::size_t columns;
    std::size_t cell_bytes;
  } shapes[] = {{1, 0}, {1, 1}, {1, 15}, {1, 16}, {3, 20}, {3, 31}, {3, 40}, {10, 2}, {2, 200}, {40, 24}};
  for (const auto& shape : shapes) {
    std::string csv;
    for (std::size_t c = 0; c < shape.columns; ++c) csv += (c ? ",c" : "c") + std::to_string(c);
    csv += '\n';
    for (int r = 0; r < 2000; ++r) {
      for (std::size_t c = 0; c < shape.columns; ++c) {
        if (c) csv += ',';
        csv.append(shape.cell_bytes, static_cast<char>('a' + (r + c) % 26));
      }
      csv += '\n';
    }
    auto parsed = core::read_import_source(core::ImportSource::file(std::move(csv)), core::ExportFormat::Csv, {});
    ASSERT_TRUE(parsed) << parsed.error().message;
    SharedImportSource source = share_import_source(*parsed);
    ASSERT_EQ(source->rows.size(), 2000u);
    EXPECT_LE(source->held_bytes(), source->source_bytes)
        << shape.columns << " columns of " << shape.cell_bytes << " bytes";
  }
}

}  // namespace
}  // namespace vesk::engine
