/*
 * Checks how row_sheet turns a table's columns and one row's texts into a title, an optional
 * subtitle and a JSON text. The first test varies the cells to see which column supplies the
 * headings, and the second compares the whole JSON string, spacing included.
 */
#include "engine/tables/row_sheet.h"

#include <gtest/gtest.h>

#include "core/dialect/cell_texts.h"
#include "engine/tables/table_fixture.h"

namespace vesk::engine {
namespace {

using core::ValueClass;
using test::column;
using test::row;

TEST(RowSheetTest, HeadingsComeFromLabelColumnsInTheirOrderElseFromTheKey) {
  const std::vector<TableColumn> people = {column("id", ValueClass::Integer, 1), column("email"), column("Name"),
                                           column("label")};
  struct Case {
    RowValues values;
    std::string title;
    std::optional<std::string> subtitle;
  };
  // Headings try Name, then email, then label, whatever the column order. NULL, empty and binary
  // cells are passed over, so the last case falls back to the key, "1".
  const std::vector<Case> cases = {
      {row({"1", "a@b.c", "Ada", "x"}), "Ada", "a@b.c"},
      {row({"1", "a@b.c", std::nullopt, "x"}), "a@b.c", "x"},
      {row({"1", "", "", "only"}), "only", std::nullopt},
      {row({"1", std::nullopt, std::string(core::binary_cell_prefix) + "00", std::nullopt}), "1", std::nullopt},
  };
  for (const Case& c : cases) {
    const RowSheet sheet = row_sheet(people, c.values);
    EXPECT_EQ(sheet.title, c.title);
    EXPECT_EQ(sheet.subtitle, c.subtitle);
  }
  // The ordinals put a before b, so the key reads "x", then "y", against the column order; a key
  // of NULLs leaves the fixed word.
  const std::vector<TableColumn> pair = {column("b", ValueClass::Text, 2), column("a", ValueClass::Text, 1)};
  EXPECT_EQ(row_sheet(pair, row({"y", "x"})).title, "x \xC2\xB7 y");
  EXPECT_EQ(row_sheet(pair, row({std::nullopt, std::nullopt})).title, "Row");
}

TEST(RowSheetTest, TheJsonTextTypesValuesByColumnAndLeavesPartlyLoadedCellsOut) {
  const std::vector<TableColumn> columns = {column("n", ValueClass::Numeric), column("i", ValueClass::Integer),
                                            column("ok", ValueClass::Bool),   column("doc", ValueClass::Json),
                                            column("t"),                      column("big"),
                                            column("nothing")};
  // "007" is no valid JSON number, so it is quoted, while "1.50" keeps its digits as they stand.
  const RowSheet sheet = row_sheet(columns, row({"1.50", "007", "t", R"({"a":1})", "two\nlines \"q\"",
                                                 core::cut_cell_text(9000, "abc"), std::nullopt}));
  EXPECT_EQ(sheet.json,
            "{\n"
            "  \"n\": 1.50,\n"
            "  \"i\": \"007\",\n"
            "  \"ok\": true,\n"
            "  \"doc\": {\n    \"a\": 1\n  },\n"
            "  \"t\": \"two\\nlines \\\"q\\\"\",\n"
            "  \"nothing\": null\n"
            "}");
  // A cut cell is named here instead of passing its partial text off as the value.
  EXPECT_EQ(sheet.json_omitted, std::vector<std::string>{"big"});
  EXPECT_EQ(row_sheet({}, {}).json, "{}");
}

}  // namespace
}  // namespace vesk::engine
