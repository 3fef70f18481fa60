/*
 * Puts a small result into the engine as run 9, asks copy_result_rows for parts of it and compares
 * the text, the row count and the refusal messages. Each test calls hold first, because copy
 * points every request at the run that hold registers; set_copy then changes the shared settings
 * where delimiter or null text matter. Rows are picked by ranges and columns by index, and leaving
 * both out copies the whole result.
 */
#include "engine/results/result_copy.h"

#include <gtest/gtest.h>

#include "core/dialect/cell_texts.h"
#include "engine/runs/held_runs.h"
#include "engine/runs/tab_session_table.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

constexpr std::uint64_t run_id = 9;

class ResultCopyTest : public test::EngineFixture {
 protected:
  // The rows become the run's single outcome. capped is passed on to the result, where it decides
  // whether a copy of all rows is reported as partial.
  void hold(HeldRows rows, std::vector<std::string> columns, bool capped = false) {
    SharedRun run = run_record_new(run_id, "", "", {{"SELECT * FROM items", 1, 1}}, core::SqlDialect::Sqlite);
    RowsResult result{.rows = std::make_shared<const HeldRows>(std::move(rows)), .capped = capped};
    for (auto& name : columns) result.columns.push_back({.name = std::move(name), .type_name = "text"});
    {
      std::lock_guard guard(run->control_mutex);
      run->control.outcomes.push_back({.outcome = std::move(result)});
      run->control.summary = RunEnd{};
    }
    hold_run(engine(), run);
    TabSession session = new_tab_session(1, 1);
    session.last_run = run_id;
    std::lock_guard guard(engine().tab_sessions->mutex);
    engine().tab_sessions->sessions[{1, 1}] = std::move(session);
  }
  void set_copy(CopyDelimiter delimiter, CopyNullText null_text) {
    std::lock_guard guard(engine().settings->mutex);
    engine().settings->value.tables.copy_delimiter = delimiter;
    engine().settings->value.tables.copy_null_text = null_text;
  }
  // Every cell of row i holds the text of i, so numbered(4) gives "0" to "3", and a cell's length
  // is the number of digits in its row's position.
  static HeldRows numbered(std::size_t count, std::size_t columns = 1) {
    HeldRows rows(count);
    for (std::size_t i = 0; i < count; ++i) rows[i].assign(columns, std::to_string(i));
    return rows;
  }
  // Takes the request by value because it overwrites run: a test's own value for that field would
  // be lost.
  core::Result<ResultCopy> copy(ResultCopyRequest request) {
    request.run = run_id;
    return copy_result_rows(engine(), request);
  }
  // Uses EXPECT, not ASSERT, since a function that returns a value cannot hold a fatal assertion.
  // A refused copy is recorded as a failure and gives "", and the test goes on.
  std::string copied(ResultCopyRequest request) {
    auto result = copy(std::move(request));
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    return result ? result->text : "";
  }
};

TEST_F(ResultCopyTest, RangesRepeatOverlapsAndColumnsKeepTheirFirstPlace) {
  hold({{"a0", "b0", "c0"}, {"a1", "b1", "c1"}, {"a2", "b2", "c2"}}, {"a", "b", "c"});
  ResultCopyRequest request{.format = core::CopyRowsFormat::Csv};
  // Both ends of a range count, so {0, 1} and {1, 2} give rows 0, 1, 1, 2, with row 1 written
  // twice. Columns behave differently: {2, 0, 2} becomes 2, 0, as a repeated column is dropped.
  request.rows = std::vector<ResultRowRange>{{0, 1}, {1, 2}};
  request.columns = {2, 0, 2};
  auto result = copy(request);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "c,a\nc0,a0\nc1,a1\nc1,a1\nc2,a2\n");
  EXPECT_EQ(result->rows, 4u);
  EXPECT_FALSE(result->partial);
}

TEST_F(ResultCopyTest, TheViewIsSortedAndFilteredAsTheGridShowsIt) {
  hold({{"pear"}, {"apple"}, {"plum"}, {"fig"}}, {"fruit"});
  ResultCopyRequest request{.format = core::CopyRowsFormat::Csv};
  // The filter ignores case and drops "fig", the one text without a p; the other three come out in
  // descending order.
  request.sort = std::pair{std::uint64_t{0}, ResultSortDir::Desc};
  request.filter = "P";
  EXPECT_EQ(copied(request), "fruit\nplum\npear\napple\n");
  // The result has one column, index 0, so index 1 is just past the end and the copy is refused
  // instead of left unsorted.
  request.sort = std::pair{std::uint64_t{1}, ResultSortDir::Asc};
  auto outside = copy(request);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message, "That column is not in the result");
}

TEST_F(ResultCopyTest, TsvFollowsTheCopyDelimiterAndNullsTheCopyNullText) {
  hold({{"a;b", std::nullopt}}, {"x", "y"});
  // With a semicolon the cell "a;b" contains the delimiter and has to be quoted. With a tab,
  // below, it stays bare, but backslashes are escaped, so the null text \N comes out with two of
  // them. The csv copy leaves \N as it is.
  set_copy(CopyDelimiter::Semicolon, CopyNullText::Null);
  EXPECT_EQ(copied({.format = core::CopyRowsFormat::Tsv}), "x;y\n\"a;b\";NULL\n");
  set_copy(CopyDelimiter::Tab, CopyNullText::Backslash);
  EXPECT_EQ(copied({.format = core::CopyRowsFormat::Tsv}), "x\ty\na;b\t\\\\N\n");
  // csv always takes a comma.
  EXPECT_EQ(copied({.format = core::CopyRowsFormat::Csv}), "x,y\na;b,\\N\n");
}

TEST_F(ResultCopyTest, OneCellIsItsTextTheNullTextOrTheBinaryDigits) {
  const std::string binary = std::string(core::binary_cell_prefix) + "00ff";
  hold({{"plain", std::nullopt, binary}}, {"a", "b", "c"});
  set_copy(CopyDelimiter::Comma, CopyNullText::Null);
  for (const auto& [column, expected] : std::vector<std::pair<std::uint64_t, std::string>>{
           {0, "plain"}, {1, "NULL"}, {2, "0x00ff"}}) {
    // No rows are named, and the result holds a single row, so the column alone settles the cell.
    // The text comes back without header or line end.
    ResultCopyRequest request{.cell = true};
    request.columns = {column};
    auto result = copy(request);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, expected);
    EXPECT_EQ(result->rows, 1u);
  }
}

TEST_F(ResultCopyTest, RefusalsAndTheirMessages) {
  // Four rows, so the last valid position is 3. The result is capped for the sake of the partial
  // checks at the end.
  hold(numbered(4), {"n"}, true);
  struct Case {
    std::optional<std::vector<ResultRowRange>> rows;
    std::vector<std::uint64_t> columns;
    bool cell;
    std::string_view message;
    core::ErrorKind kind = core::ErrorKind::Other;
  };
  // An empty list of ranges is refused, while no list at all means every row. {3, 2} runs
  // backwards and {0, 4} ends one past the last row; both get the same message. Only the unknown
  // column has the kind NotFound.
  const Case cases[] = {
      {std::vector<ResultRowRange>{}, {}, false, "Select the rows to copy"},
      {std::vector<ResultRowRange>{{3, 2}}, {}, false, "The selected rows are no longer in the result"},
      {std::vector<ResultRowRange>{{0, 4}}, {}, false, "The selected rows are no longer in the result"},
      {std::nullopt, {1}, false, "Column 1 does not exist", core::ErrorKind::NotFound},
  };
  for (const Case& c : cases) {
    ResultCopyRequest request{.format = core::CopyRowsFormat::Csv, .rows = c.rows, .columns = c.columns, .cell = c.cell};
    auto result = copy(request);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(result.error().kind, c.kind);
  }
  // Copying all rows of a capped result is marked partial; a picked range of the same result is
  // not.
  auto partial = copy({.format = core::CopyRowsFormat::Csv});
  ASSERT_TRUE(partial);
  EXPECT_TRUE(partial->partial);
  auto picked = copy({.format = core::CopyRowsFormat::Csv, .rows = std::vector<ResultRowRange>{{0, 0}}});
  ASSERT_TRUE(picked);
  EXPECT_FALSE(picked->partial);
}

TEST_F(ResultCopyTest, RowCellAndTextLimits) {
  const std::string rows_message =
      "Too many rows to copy at once: the most is 50,000. Select fewer rows, or export the result to a file.";
  const std::string cells_message =
      "Too many cells to copy at once: the most is 1,000,000 (rows times columns). Select fewer rows or columns, or "
      "export the result to a file.";
  const std::string text_message =
      "That is more than 2 MiB of text, which is too much to copy at once. Select less, or export the result to a "
      "file.";
  // 50,001 rows by 21 columns break the row limit and the cell limit at once, and the message
  // about rows is the one expected.
  hold(numbered(50'001, 21), std::vector<std::string>(21, "c"));
  auto all = copy({.format = core::CopyRowsFormat::Csv});
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message, rows_message);
  // Asking for a cell without naming a row does not get round the row limit.
  auto cell = copy({.cell = true});
  ASSERT_FALSE(cell);
  EXPECT_EQ(cell.error().message, rows_message);
  // Overlaps count in full: 25,001 plus 25,000 rows make 50,001, one too many, though only 25,001
  // different rows are named.
  auto over = copy({.rows = std::vector<ResultRowRange>{{0, 25'000}, {0, 24'999}}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, rows_message);
  // Exactly 50,000 rows pass the row limit, but times 21 columns they make 1,050,000 cells.
  auto cells = copy({.rows = std::vector<ResultRowRange>{{0, 50'000 - 1}}});
  ASSERT_FALSE(cells);
  EXPECT_EQ(cells.error().message, cells_message);
  // 50,000 rows by 21 columns are too many cells; by 19 columns of about 5
  // bytes, over 2 MiB of text.
  auto text = copy({.rows = std::vector<ResultRowRange>{{0, 49'999}}, .columns = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, text_message);
  // The largest allowed number of rows goes through with one column, whose cells hold 238,890
  // digits in all.
  auto fits = copy({.rows = std::vector<ResultRowRange>{{0, 49'999}}, .columns = {0}});
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->rows, 50'000u);
}

}  // namespace
}  // namespace vesk::engine
