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
  const std::string* first_text = &parsed->rows[0][0].text;
  SharedImportSource source = share_import_source(*parsed);
  EXPECT_EQ(source->headers, (std::vector<std::string>{"a", "bc"}));
  EXPECT_EQ(source->source_bytes,
            2 * sizeof(std::string) + sizeof(core::ImportSourceRow) + 2 * sizeof(core::ImportSourceCell));
  // Moved in, not copied.
  EXPECT_EQ(&source->rows[0][0].text, first_text);
  EXPECT_EQ(source->cell(0, 0), SourceCell::of_text("xyz"));
  EXPECT_EQ(source->cell(0, 1), SourceCell::null());
  EXPECT_EQ(source->cell(0, 7), SourceCell::absent());
}

}  // namespace
}  // namespace vesk::engine
