/*
 * Checks that reading a cell by position tolerates short and empty rows, giving an absent value,
 * or false for a flag, instead of reading past the end. The row collector builds on this by
 * passing on only rows whose first cell is present.
 */
#include "core/admin/cell_readers.h"

#include <gtest/gtest.h>

#include "core/admin/named_rows.h"
#include "core/admin/recorded_engine.h"

namespace vesk::core {
namespace {

using test::row;

TEST(CellReaders, ACellPastTheEndOfARowReadsAsAbsent) {
  const RawRow r = row({"a", std::nullopt, " true "});
  EXPECT_EQ(cell_text(r, 0), std::optional<std::string_view>("a"));
  EXPECT_EQ(cell_text(r, 1), std::nullopt);
  EXPECT_EQ(cell_text(r, 3), std::nullopt);
  EXPECT_EQ(cell_copy(r, 0), std::optional<std::string>("a"));
  EXPECT_EQ(cell_copy(r, 1), std::nullopt);
  EXPECT_EQ(cell_copy(r, 9), std::nullopt);
  EXPECT_TRUE(cell_true(r, 2));
  EXPECT_FALSE(cell_true(r, 1));
  EXPECT_FALSE(cell_true(r, 7));
  EXPECT_EQ(cell_count(row({" 12.9 "}), 0), std::optional<std::uint64_t>(12));
  EXPECT_EQ(cell_count(r, 5), std::nullopt);
  EXPECT_EQ(cell_text(RawRow{}, 0), std::nullopt);
}

TEST(CellReaders, NamedRowsSkipRowsWithoutAName) {
  const std::vector<RawRow> rows{row({"first", "1"}), RawRow{}, row({std::nullopt, "2"}), row({"", "3"}),
                                 row({"last"})};
  // The callback dereferences the name unchecked, which is valid only because rows without a first
  // cell are dropped beforehand. An empty name is still a name and stays.
  const auto names = read_named_rows(rows, [](const RawRow& r) { return *cell_copy(r, 0); });
  EXPECT_EQ(names, (std::vector<std::string>{"first", "", "last"}));
}

}  // namespace
}  // namespace vesk::core
