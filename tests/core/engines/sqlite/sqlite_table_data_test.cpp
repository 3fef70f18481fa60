// Pages, counts and distinct values of an SQLite table.

#include <gtest/gtest.h>

#include "core/catalog/engine_records.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/table_queries.h"
#include "sqlite_test_support.h"

namespace vesk::core {
namespace {

using test::run;

// The four rows get rowids 1 to 4 and hold a repeated 9, one blob and a NULL in each column, and
// the numbers the tests expect come from them.
class SqliteTableDataTest : public test::SqliteScratch {
 protected:
  void SetUp() override {
    SqliteScratch::SetUp();
    exec(
        "CREATE TABLE t(a INTEGER, b TEXT, c BLOB);"
        "INSERT INTO t VALUES (9, 'x', NULL), (10, NULL, x'00ff'), (NULL, 'y', NULL), (9, 'z', NULL)");
    engine_ = open_engine();
    ASSERT_TRUE(engine_);
    auto columns = run(engine_->grid_columns(table_));
    ASSERT_TRUE(columns);
    columns_ = *columns;
  }

  // Sorting by rowid fixes the row order, without which SQLite promises none and an offset would
  // not name a certain row.
  PageRequest page(std::uint64_t offset, std::uint32_t limit) const {
    PageRequest request;
    request.offset = offset;
    request.limit = limit;
    request.sort = TableSort{"rowid", false};
    return request;
  }

  TableRef table_{"main", "t"};
  std::vector<GridColumn> columns_;
  std::shared_ptr<SqliteEngine> engine_;
};

TEST_F(SqliteTableDataTest, PagesKeepNullsInTheirPlaces) {
  // Offset 1 skips rowid 1, so a limit of two brings rowids 2 and 3.
  auto first = run(engine_->fetch_page(table_, columns_, page(1, 2)));
  ASSERT_TRUE(first) << debug_string(first.error());
  EXPECT_EQ(first->offset, 1u);
  ASSERT_EQ(first->rows.size(), 2u);
  // The rowid key leads; NULL cells stay absent.
  EXPECT_EQ(first->rows[0][0], "2");
  EXPECT_EQ(first->rows[0][1], "10");
  EXPECT_FALSE(first->rows[0][2]);
  // SQLite writes the digits of a page's binary cells in upper case.
  EXPECT_EQ(first->rows[0][3], std::string("\0vesk-binary:00FF", 17));
  EXPECT_FALSE(first->rows[1][1]);

  // An offset past the last row is a success with no rows, and the page reports the offset asked
  // for, not one moved back into range.
  auto past = run(engine_->fetch_page(table_, columns_, page(50, 10)));
  ASSERT_TRUE(past);
  EXPECT_TRUE(past->rows.empty());
  EXPECT_EQ(past->offset, 50u);
}

TEST_F(SqliteTableDataTest, CountsFollowTheFilter) {
  auto all = run(engine_->count_rows(table_, columns_, TableFilter{}));
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, 4);
  // The filter value is text, yet it must match the integer 9 in rowids 1 and 4; the NULL in rowid
  // 3 does not match.
  TableFilter nines{{FilterCondition{"a", "9", FilterOp::Is}}, {}};
  auto matched = run(engine_->count_rows(table_, columns_, nines));
  ASSERT_TRUE(matched) << debug_string(matched.error());
  EXPECT_EQ(*matched, 2);
  TableFilter none{{FilterCondition{"b", "nothing", FilterOp::Is}}, {}};
  EXPECT_EQ(run(engine_->count_rows(table_, columns_, none)), Result<std::int64_t>(0));
  exec("CREATE TABLE empty(a)");
  auto empty_columns = run(engine_->grid_columns(TableRef{"main", "empty"}));
  ASSERT_TRUE(empty_columns);
  EXPECT_EQ(run(engine_->count_rows(TableRef{"main", "empty"}, *empty_columns, TableFilter{})),
            Result<std::int64_t>(0));
}

TEST_F(SqliteTableDataTest, DistinctValuesAreTextsInTextOrder) {
  // The values 9, 10, NULL and 9 lose the NULL and the repeat, and as texts "10" sorts before "9"
  // because '1' comes before '9'.
  auto numbers = run(engine_->distinct_values(table_, "a", 10));
  ASSERT_TRUE(numbers);
  EXPECT_EQ(*numbers, (std::vector<std::string>{"10", "9"}));
  // Of x, y and z a limit of 2 keeps the first two, and the NULL takes no place.
  auto limited = run(engine_->distinct_values(table_, "b", 2));
  ASSERT_TRUE(limited);
  EXPECT_EQ(*limited, (std::vector<std::string>{"x", "y"}));
  auto nulls = run(engine_->distinct_values(table_, "c", 10));
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->size(), 1u);
  exec("CREATE TABLE only_nulls(v); INSERT INTO only_nulls VALUES (NULL)");
  auto none = run(engine_->distinct_values(TableRef{"main", "only_nulls"}, "v", 10));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace vesk::core
