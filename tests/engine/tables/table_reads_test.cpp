/*
 * Exercises the smaller table reads: distinct values, a single cell, row counts and a reload of
 * rows. Arguments are checked against the recorded table view, replies come from a fake core, and
 * the results feed shared state such as the open view, the grids' filtered counts and the
 * workspace tabs. The tests lock the mutex that guards a piece of state only while touching it,
 * and release it before calling the engine again.
 */
#include "engine/tables/table_reads.h"

#include <gtest/gtest.h>

#include "engine/tables/open_table_views.h"
#include "engine/tables/table_fixture.h"
#include "engine/state/shell_state.h"
#include "engine/workspace/workspace.h"

namespace vesk::engine {
namespace {

using K = core::CoreRequestKind;

core::FilterCondition condition(std::string column, std::string value) {
  return {std::move(column), std::move(value), core::FilterOp::Is};
}

class TableReadsTest : public test::TableFixture {};

TEST_F(TableReadsTest, DistinctValuesAreNeverAskedBeyondTheCap) {
  std::vector<std::uint32_t> asked;
  core_->respond(K::DistinctValues, [&asked](const core::CoreRequest& request) -> test::FakeCore::Reply {
    asked.push_back(std::get<core::requests::DistinctValues>(request.value).limit);
    return core::CoreReply(std::vector<std::string>{"a"});
  });
  for (std::uint32_t wanted : {20u, 500u, 10'000u}) {
    auto values = runtime_.block_on(load_distinct_values(engine_, handle, "public", "items", "name", wanted));
    ASSERT_TRUE(values);
  }
  // Requests up to the cap go out unchanged, 20 as 20 and 500 as 500, while 10,000 is cut to 500
  // instead of being refused.
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{20, 500, 500}));

  auto unknown = runtime_.block_on(load_distinct_values(engine_, handle, "public", "items", "gone", 5));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, core::ErrorKind::NotFound);
  EXPECT_EQ(unknown.error().message, "That column does not exist");
}

TEST_F(TableReadsTest, ACellKeyIsCheckedAgainstTheTablesKeyBeforeAnythingIsSent) {
  // Neither column has a key ordinal, so this table has no key that a cell could be looked up by.
  record_open_table(engine(), handle, "public", "log", {test::column("at"), test::column("line")});
  struct Case {
    std::string table;
    std::string column;
    RowKey key;
  };
  // Three mismatches: a key for a table without one, two values for a one-column key, and no value
  // at all for that key.
  for (const Case& c : std::vector<Case>{{"log", "line", {"1"}}, {"items", "name", {"1", "2"}}, {"items", "name", {}}}) {
    auto cell = runtime_.block_on(read_cell_value(engine_, handle, "public", c.table, c.column, c.key));
    ASSERT_FALSE(cell);
    EXPECT_EQ(cell.error().message, "The row key does not match the table's key");
  }
  EXPECT_TRUE(core_->kinds().empty());

  core_->respond(K::ReadCell, [](const core::CoreRequest& request) -> test::FakeCore::Reply {
    const auto& read = std::get<core::requests::ReadCell>(request.value);
    EXPECT_EQ(read.key, RowKey{"7"});
    EXPECT_EQ(read.column, "name");
    return core::CoreReply(std::optional<std::string>("whole"));
  });
  auto cell = runtime_.block_on(read_cell_value(engine_, handle, "public", "items", "name", {"7"}));
  ASSERT_TRUE(cell);
  EXPECT_EQ(*cell, "whole");
}

TEST_F(TableReadsTest, ACountFeedsTheViewOrOnlyTheGridsCountedUnderExactlyItsFilter) {
  const std::vector<core::FilterCondition> a = {condition("name", "a")};
  const std::vector<core::FilterCondition> b = {condition("name", "b")};
  {
    std::lock_guard guard(state()->mutex);
    auto& grids = state()->grid_queries;
    // Only grid 1 matches the count below in full. Grid 2 filters on another value, grid 3 has the
    // same filter but its count failed, and grid 4 has the same conditions plus a group.
    grids[1].filtered = {.status = FilteredCount::Status::Known, .count = 1, .conditions = a};
    grids[2].filtered = {.status = FilteredCount::Status::Known, .count = 1, .conditions = b};
    grids[3].filtered = {.status = FilteredCount::Status::Failed, .conditions = a};
    grids[4].filtered = {.status = FilteredCount::Status::Known, .count = 1, .conditions = a, .groups = {a}};
  }
  core_->respond(K::Cancellable, [](const core::CoreRequest&) { return test::FakeCore::Reply(core::CoreReply(std::int64_t{42})); });
  auto filtered = runtime_.block_on(count_table_rows(engine_, handle, "public", "items", a, {}));
  ASSERT_TRUE(filtered);
  EXPECT_EQ(*filtered, 42u);
  {
    std::lock_guard guard(state()->mutex);
    auto& grids = state()->grid_queries;
    EXPECT_EQ(grids[1].filtered.count, 42u);
    EXPECT_EQ(grids[2].filtered.count, 1u);
    // A count made elsewhere does not revive a failed one; the grid keeps its own status.
    EXPECT_EQ(grids[3].filtered.status, FilteredCount::Status::Failed);
    EXPECT_EQ(grids[4].filtered.count, 1u);
  }
  // The 42 rows match a filter, so the number must not pass for the size of the whole table.
  EXPECT_FALSE(copy_open_table(engine(), handle, "public", "items")->row_count);

  // With neither conditions nor groups the count covers the whole table, and it is the view that
  // takes it.
  ASSERT_TRUE(runtime_.block_on(count_table_rows(engine_, handle, "public", "items", {}, {})));
  EXPECT_EQ(copy_open_table(engine(), handle, "public", "items")->row_count, 42u);
  // Every count went out tracked, so a waiter that goes away cancels it.
  EXPECT_EQ(core_->tracked().size(), 2u);
}

TEST_F(TableReadsTest, TabRowCountsArePublishedOncePerCountAndMinute) {
  std::mutex& mutex = engine().shell->workspace_mutex;
  Workspace& workspace = engine().shell->workspace;
  std::uint64_t first_revision = 0;
  {
    std::lock_guard guard(mutex);
    workspace.tabs.push_back(Tab{1, "c1", "shop", TabKind{TabKind::Table{"public", "items"}}});
    workspace.next_tab_id = 2;
    // Publications are measured as the distance from this revision, so the workspace's starting
    // value doesn't matter.
    first_revision = workspace.revision;
  }
  struct Step {
    std::optional<std::uint64_t> count;
    std::int64_t at_ms;
    std::uint64_t publications;
  };
  // A step publishes when the count or the whole minute differs from the last one published.
  // 120,000 and 179,999 ms both fall in minute 2, so the second step is silent; an absent count is
  // ignored even at 300,000; 11 is a new count; 180,000 opens minute 3.
  const std::vector<Step> steps = {
      {10, 120'000, 1}, {10, 179'999, 1}, {std::nullopt, 300'000, 1}, {11, 179'999, 2}, {11, 180'000, 3},
  };
  for (const Step& step : steps) {
    note_table_row_count_at(engine_, handle, "public", "items", step.count, step.at_ms);
    // Taken after the call and released at the end of each pass, so the next call doesn't run with
    // the workspace locked by the test.
    std::lock_guard guard(mutex);
    EXPECT_EQ(workspace.revision - first_revision, step.publications) << step.at_ms;
  }
  std::lock_guard guard(mutex);
  // The time is kept in full milliseconds; the minute only decides whether to publish.
  EXPECT_EQ(workspace.last_runs.at(1), (LastRun{11, 180'000}));
}

TEST_F(TableReadsTest, AReloadOfATableClosedMeanwhileStillAnswersItsRows) {
  forget_open_table(engine(), handle, "public", "items");
  core_->script(K::FetchTablePage, test::FakeCore::Reply(core::CoreReply(core::TablePage{{{"3", "c", "1", "f"}, {std::nullopt, "d", "1", "f"}}, 0})));
  // The columns come from the caller, so row keys can still be built although the table's view is
  // gone.
  auto rows = runtime_.block_on(reload_table_rows(engine_, handle, "public", "items", columns_, 0, 50));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->rows.size(), 2u);
  EXPECT_EQ(rows->keys, (std::vector<std::optional<RowKey>>{RowKey{"3"}, std::nullopt}));
  std::lock_guard guard(state()->mutex);
  // The rows go back to the caller only. Nothing is recorded as loaded for a table that is no
  // longer open.
  EXPECT_TRUE(state()->loaded_rows.empty());
}

}  // namespace
}  // namespace vesk::engine
