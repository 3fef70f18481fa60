/*
 * Runs grid page queries against a fake core that can answer at once, hold a request or fail it,
 * and checks which query wins, what gets cancelled and what is counted. Each query carries a grid
 * id and a number, and the per-grid entries in the shared table state decide whether it is newer,
 * repeated or out of date. Tests that need two queries in flight spawn them and wait for the core
 * to see each request before going on, which fixes the order of the race. The last test checks
 * column names without a core.
 */
#include "engine/tables/table_query_worker.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/async/task.h"
#include "engine/tables/table_fixture.h"

namespace vesk::engine {
namespace {

using K = core::CoreRequestKind;

core::CoreReply page_of(std::vector<core::PageRow> rows) { return core::CoreReply(core::TablePage{std::move(rows), 0}); }

// The error the core gives for a run it has cancelled. The worker is expected to replace its text
// with superseded_text when a newer query was the cause.
core::VeskError stopped() { return core::VeskError(core::ErrorKind::Cancelled, "Stopped"); }

core::FilterCondition condition(std::string column, std::string value) {
  return {std::move(column), std::move(value), core::FilterOp::Contains};
}

GridQuery sorted_by(std::string column, std::vector<core::FilterCondition> filters = {}) {
  GridQuery query;
  query.sort = core::TableSort{std::move(column), false};
  query.filters = std::move(filters);
  return query;
}

class TableQueryWorkerTest : public test::TableFixture {
 protected:
  // `number` orders the queries of one grid: a higher one supersedes those before it, an equal one
  // is a resend and a lower one is refused.
  base::Async<core::Result<GridPage>> query(std::uint64_t grid, std::uint64_t number, GridQuery q = {}) {
    return query_table_rows(engine_, handle, "public", "items", grid, number, std::move(q), 0, 100);
  }

  // Answers rows requests with one row and counts with `count`.
  void answer_everything(std::int64_t count = 7) {
    core_->respond(K::Cancellable, [count](const core::CoreRequest& request) -> test::FakeCore::Reply {
      // Page reads and counts both arrive wrapped as Cancellable, so the responder has to look
      // inside to tell them apart.
      const auto& wrapped = *std::get<core::requests::Cancellable>(request.value).wrapped;
      if (std::holds_alternative<core::requests::CountRows>(wrapped.value)) return core::CoreReply(count);
      return page_of({{"1", "a", "2", "t"}});
    });
  }

  std::size_t tracked_of(K kind) const {
    auto tracked = core_->tracked();
    // A tracked run is a pair of its id and the wrapped kind; the projection compares only the
    // kind.
    return static_cast<std::size_t>(std::ranges::count(tracked, kind, &std::pair<std::uint64_t, K>::second));
  }
};

TEST_F(TableQueryWorkerTest, OfTwoQueriesOfOneGridTheNewerWinsAndTheOlderIsCancelledOnTheCore) {
  // The older query's answer comes either as the core's cancel or late, as rows.
  for (bool late_rows : {false, true}) {
    SCOPED_TRACE(late_rows);
    // One hold for each of the two reads. Without them the older query would be answered before
    // the newer one could overtake it.
    core_->script(K::Cancellable, test::FakeCore::Hold{});
    core_->script(K::Cancellable, test::FakeCore::Hold{});
    // Requests pile up over both passes, so the waits count from here. In the first pass that
    // means waiting for request 1, then for request 3.
    const std::size_t before = core_->kinds().size();
    // Each pass uses a grid of its own. On a shared grid, number 5 of the second pass would come
    // after number 6 of the first and be refused without being sent.
    auto fifth = base::spawn(runtime_.executor(), query(late_rows ? 2 : 1, 5));
    // The older read must have reached the core before the newer query starts, or there would be
    // no request to cancel.
    runtime_.block_on(core_->wait_for_requests(before + 1));
    auto sixth = base::spawn(runtime_.executor(), query(late_rows ? 2 : 1, 6));
    runtime_.block_on(core_->wait_for_requests(before + 3));  // the cancel, then the newer read
    const auto tracked = core_->tracked();
    // Cancels are not tracked, so the last two entries are the older read and then the newer one.
    const std::uint64_t fifth_id = tracked[tracked.size() - 2].first;
    EXPECT_EQ(core_->cancelled().back(), fifth_id);

    // Held requests are answered oldest first, so this reply goes to query 5 and the next one to
    // query 6.
    ASSERT_TRUE(core_->answer_held(late_rows ? test::FakeCore::Reply(page_of({{"9", "z", "0", "f"}}))
                                             : test::FakeCore::Reply(std::unexpected(stopped()))));
    ASSERT_TRUE(core_->answer_held(page_of({{"1", "a", "2", "t"}})));
    auto older = runtime_.block_on(std::move(fifth).join());
    // Two layers to check: the outer result belongs to the joined task, the inner one to the
    // query.
    ASSERT_TRUE(older);
    ASSERT_FALSE(*older);
    // Rows that arrive late are thrown away: the caller gets the same Cancelled error whether the
    // core stopped the read or completed it.
    EXPECT_EQ(older->error().kind, core::ErrorKind::Cancelled);
    EXPECT_EQ(older->error().message, superseded_text);
    auto newer = runtime_.block_on(std::move(sixth).join());
    ASSERT_TRUE(newer && *newer) << (newer && !*newer ? newer->error().message : "");
    EXPECT_EQ((*newer)->generation, 6u);
    ASSERT_EQ((*newer)->keys.size(), 1u);
    EXPECT_EQ((*newer)->keys[0], RowKey{"1"});
  }
}

TEST_F(TableQueryWorkerTest, AnOlderNumberAfterANewerOneSendsNothing) {
  answer_everything();
  ASSERT_TRUE(runtime_.block_on(query(1, 6)));
  const std::size_t sent = core_->kinds().size();
  auto older = runtime_.block_on(query(1, 4));
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error().message, superseded_text);
  // The grid still remembers number 6 although that query has finished, so number 4 is turned away
  // before it costs a request.
  EXPECT_EQ(core_->kinds().size(), sent);
}

TEST_F(TableQueryWorkerTest, ResendingTheRunningQueryWithItsNumberCancelsNothing) {
  core_->script(K::Cancellable, test::FakeCore::Hold{});
  core_->script(K::Cancellable, test::FakeCore::Hold{});
  auto first = base::spawn(runtime_.executor(), query(1, 3));
  runtime_.block_on(core_->wait_for_requests(1));
  auto again = base::spawn(runtime_.executor(), query(1, 3));
  runtime_.block_on(core_->wait_for_requests(2));
  // An equal number does not supersede, so both reads stay in flight and both callers get their
  // page.
  EXPECT_TRUE(core_->cancelled().empty());
  ASSERT_TRUE(core_->answer_held(page_of({})));
  ASSERT_TRUE(core_->answer_held(page_of({})));
  EXPECT_TRUE(*runtime_.block_on(std::move(first).join()));
  EXPECT_TRUE(*runtime_.block_on(std::move(again).join()));
}

TEST_F(TableQueryWorkerTest, AFilteredCountIsSharedUntilTheFilterChangesOrTheQueryIsRefreshed) {
  answer_everything(7);
  const auto a = condition("name", "a");
  struct Step {
    std::uint64_t number;
    GridQuery query;
    // A running total, since the tracked runs are never cleared between steps.
    std::size_t counts;  // count requests sent so far
  };
  // The numbers rise on one grid, so no step is refused as old. Steps 3 and 4 differ only in their
  // number, and that alone makes step 4 a refresh that counts again, taking the total from 2 to 3.
  const std::vector<Step> steps = {
      {1, sorted_by("id", {a}), 1},
      {2, sorted_by("qty", {a}), 1},                      // only the sort changed
      {3, sorted_by("qty", {condition("name", "b")}), 2},  // a new filter value
      {4, sorted_by("qty", {condition("name", "b")}), 3},  // the same query refreshed
      {5, sorted_by("qty"), 3},                            // no filter: no count
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.number);
    auto page = runtime_.block_on(query(1, step.number, step.query));
    ASSERT_TRUE(page) << page.error().message;
    // Without a filter the field stays absent, which is different from a filtered count of zero.
    EXPECT_EQ(page->filtered_count, step.query.has_filter() ? std::optional<std::uint64_t>(7) : std::nullopt);
    EXPECT_EQ(tracked_of(K::CountRows), step.counts);
  }
}

TEST_F(TableQueryWorkerTest, AFailedFilteredCountLeavesThePageWithoutOne) {
  core_->respond(K::Cancellable, [](const core::CoreRequest& request) -> test::FakeCore::Reply {
    const auto& wrapped = *std::get<core::requests::Cancellable>(request.value).wrapped;
    if (std::holds_alternative<core::requests::CountRows>(wrapped.value)) {
      return std::unexpected(core::VeskError::other("permission denied"));
    }
    return page_of({});
  });
  for (std::uint64_t number : {1, 2}) {
    auto page = runtime_.block_on(query(1, number, sorted_by(number == 1 ? "id" : "qty", {condition("name", "a")})));
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->filtered_count);
  }
  // The second query changes only the sort, so the failure is remembered for that filter and the
  // refused count is not tried again.
  EXPECT_EQ(tracked_of(K::CountRows), 1u);
}

TEST_F(TableQueryWorkerTest, The65thGridEvictsTheLeastRecentlyUsedAndCancelsItsRequest) {
  core_->script(K::Cancellable, test::FakeCore::Hold{});
  auto first = base::spawn(runtime_.executor(), query(1, 1));
  runtime_.block_on(core_->wait_for_requests(1));
  const std::uint64_t first_id = core_->tracked().front().first;
  // Installed only after grid 1's read is parked, so that one stays in flight while the later
  // grids are answered straight away.
  answer_everything();
  // Together with grid 1 these fill the entries exactly to the limit, and nothing may be evicted
  // yet.
  for (std::uint64_t grid = 2; grid <= max_grid_entries; ++grid) ASSERT_TRUE(runtime_.block_on(query(grid, 1)));
  EXPECT_TRUE(core_->cancelled().empty());
  // One grid beyond the limit. Grid 1 was used longest ago, so its entry goes, and its read is
  // cancelled even though it is still running.
  ASSERT_TRUE(runtime_.block_on(query(max_grid_entries + 1, 1)));
  EXPECT_EQ(core_->cancelled(), std::vector<std::uint64_t>{first_id});
  EXPECT_EQ(state()->grid_queries.size(), max_grid_entries);

  ASSERT_TRUE(core_->answer_held(std::unexpected(stopped())));
  auto evicted = runtime_.block_on(std::move(first).join());
  ASSERT_TRUE(evicted);
  ASSERT_FALSE(*evicted);
  EXPECT_EQ(evicted->error().message, superseded_text);
}

TEST_F(TableQueryWorkerTest, ADroppedPageRequestSendsItsCancel) {
  core_->script(K::Cancellable, test::FakeCore::Hold{});
  auto page = base::spawn(runtime_.executor(), query(1, 1));
  runtime_.block_on(core_->wait_for_requests(1));
  const std::uint64_t id = core_->tracked().front().first;
  page.abort();
  // The first request was the page read, the second is the cancel that the abort sets off.
  runtime_.block_on(core_->wait_for_requests(2));
  EXPECT_EQ(core_->cancelled(), std::vector<std::uint64_t>{id});
  // The grid's entry outlives the dropped request; only its record of what is in flight is
  // cleared.
  EXPECT_TRUE(state()->grid_queries.at(1).in_flight.empty());
}

TEST_F(TableQueryWorkerTest, AWrittenPageHandsItsRowsOnToBeKeptOnceSent) {
  core_->respond(K::Cancellable, [](const core::CoreRequest&) -> test::FakeCore::Reply {
    // The middle row has no id, so no row key can be built for it.
    return page_of({{"1", "a", "2", "t"}, {std::nullopt, "b", "3", "f"}, {"2", "c", "4", "t"}});
  });
  // The second writer loses the keys it took: the rows' own keys are read.
  for (const bool keys_lost : {false, true}) {
    SCOPED_TRACE(keys_lost);
    state()->loaded_rows.clear();
    std::vector<std::optional<RowKey>> seen_keys;
    // Stands in for a writer that takes the rows and keys out of the page while writing. The rows
    // must be put back, because they are what is kept afterwards; the keys may stay lost.
    GridPageWriter writer = [&](GridPage& page) {
      seen_keys = page.keys;
      std::vector<core::PageRow> rows = std::move(page.page.rows);
      std::vector<std::optional<RowKey>> keys = std::move(page.keys);
      page.page.rows = std::move(rows);
      if (!keys_lost) page.keys = std::move(keys);
      return std::string("written");
    };
    auto page = runtime_.block_on(
        query_table_rows(engine_, handle, "public", "items", 1, keys_lost ? 2 : 1, {}, 0, 100, writer));
    ASSERT_TRUE(page) << core::debug_string(page.error());
    EXPECT_EQ(page->written, "written");
    // By now the rows have moved out of the page and into to_keep.
    EXPECT_TRUE(page->page.rows.empty());
    EXPECT_EQ(seen_keys, (std::vector<std::optional<RowKey>>{RowKey{"1"}, std::nullopt, RowKey{"2"}}));
    // Nothing is kept until the caller, its reply sent, keeps the rows.
    EXPECT_TRUE(state()->loaded_rows.empty());
    ASSERT_TRUE(page->to_keep);
    keep_page_rows(std::move(*page->to_keep));
    const auto& kept = state()->loaded_rows;
    // Three rows were written but two are kept: loaded rows are stored by key, and the middle one
    // has none.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept.at(RowKey{"1"}).values, (RowValues{"1", "a", "2", "t"}));
    EXPECT_EQ(kept.at(RowKey{"2"}).values, (RowValues{"2", "c", "4", "t"}));
  }
}

TEST_F(TableQueryWorkerTest, AnUnknownColumnStopsTheQueryBeforeAnythingIsSent) {
  auto page = runtime_.block_on(query(1, 1, sorted_by("gone")));
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().kind, core::ErrorKind::NotFound);
  EXPECT_EQ(page.error().message, "The table has no column named gone");
  EXPECT_TRUE(core_->kinds().empty());
}

TEST(UnknownQueryColumn, SortsNameColumnsAndFiltersMayFollowAJsonPath) {
  const std::vector<TableColumn> columns = {test::column("id", core::ValueClass::Integer, 1),
                                            test::column("payload", core::ValueClass::Json),
                                            test::column("note")};
  const std::string any(core::any_column_marker);
  struct Case {
    GridQuery query;
    // The offending name exactly as the query wrote it, path included, or nothing when every name
    // is known.
    std::optional<std::string> bad;
  };
  auto filtered = [](std::string column) {
    GridQuery q;
    q.filters.push_back(condition(std::move(column), "x"));
    return q;
  };
  GridQuery grouped;
  // The first group is fine and the second is not, so the check can't stop after one group.
  grouped.any_of = {{condition("id", "1")}, {condition("missing", "2")}};
  GridQuery then_by;
  then_by.then_by = {core::TableSort{"id", false}, core::TableSort{"payload.a", true}};
  // The any-column marker passes both as a sort and as a filter. A path is accepted only in a
  // filter and only below a Json column: "payload.items.0" passes, "note.items.0" does not. Empty
  // path parts, as in "payload..x" or "payload.", are refused.
  const std::vector<Case> cases = {
      {sorted_by(any), std::nullopt},
      {sorted_by("note"), std::nullopt},
      {then_by, "payload.a"},  // a path is no sort column
      {filtered(any), std::nullopt},
      {filtered("payload.items.0"), std::nullopt},
      {filtered("note.items.0"), "note.items.0"},
      {filtered("payload..x"), "payload..x"},
      {filtered("payload."), "payload."},
      {grouped, "missing"},
  };
  for (const Case& c : cases) EXPECT_EQ(unknown_query_column(columns, c.query), c.bad);
}

}  // namespace
}  // namespace vesk::engine
