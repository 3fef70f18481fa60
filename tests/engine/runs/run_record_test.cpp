/*
 * Checks the record of a single run and the queue of kept results built on such records. A record
 * gathers outcomes and finally a summary; counting, lookups and stops all read that control state.
 * The queue holds entries that point to records, limited by number and by bytes, and finds them by
 * id and agent session. Runs are assembled by hand here, so limits and edge cases can be set
 * exactly without a database.
 */
#include "engine/runs/run_record.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/async/task.h"
#include "base/async/timeout.h"
#include "base/runtime/runtime.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/table_queries.h"
#include "engine/runs/held_runs.h"
#include "engine/runs/kept_results.h"

namespace vesk::engine {
namespace {

SharedRun finished_run(std::uint64_t job, std::vector<StatementResult> outcomes) {
  SharedRun run = run_record_new(job, "sql", "sql", {}, core::SqlDialect::Sqlite);
  std::lock_guard guard(run->control_mutex);
  run->control.outcomes = std::move(outcomes);
  // Rows are counted only for a run with a summary, so this line is what makes the run finished.
  run->control.summary = RunEnd{};
  return run;
}

StatementResult rows_result(std::size_t count) {
  // Passing a number builds a vector of that many empty rows, which is enough wherever only the
  // row count matters.
  return StatementResult{.outcome = RowsResult{{}, std::make_shared<const HeldRows>(count), false}};
}

TEST(RunRecordTest, RowsHeldCountRowsAndChangesOnlyOnceTheRunEnded) {
  SharedRun run = finished_run(
      1, {rows_result(10'000), StatementResult{.outcome = ChangedResult{"UPDATE", 5}},
          StatementResult{.outcome = DoneResult{"CREATE TABLE"}}, StatementResult{.outcome = SkippedResult{1}}});
  // 10,000 rows read plus 5 changed make 10,005. The DONE and skipped outcomes add nothing.
  EXPECT_EQ(run_rows_held(*run), (std::pair<std::uint64_t, std::int64_t>{10'005, run->started_at_ms}));
  // The largest 64-bit number plus 2 would wrap round to 1. The sum has to stop at the maximum
  // instead.
  SharedRun huge = finished_run(2, {StatementResult{.outcome = ChangedResult{"UPDATE", ~std::uint64_t{0}}},
                                    StatementResult{.outcome = ChangedResult{"UPDATE", 2}}});
  EXPECT_EQ(run_rows_held(*huge)->first, std::numeric_limits<std::uint64_t>::max());
  SharedRun running = run_record_new(3, "", "", {}, core::SqlDialect::Sqlite);
  EXPECT_FALSE(run_rows_held(*running));
}

TEST(RunRecordTest, EntriesAreFoundOnlyWhereARowsResultStands) {
  SharedRun run = finished_run(1, {rows_result(2), StatementResult{.outcome = DoneResult{"SET"}}});
  EXPECT_EQ((*held_result_at(*run, 0))->size(), 2u);
  EXPECT_FALSE(held_result_at(*run, 1));
  EXPECT_FALSE(held_result_at(*run, 2));
  // This lookup accepts an outcome of any kind, so index 1 is found here although it has no rows.
  // Only an index past the end fails.
  EXPECT_TRUE(run_result_set_at(*run, 1));
  EXPECT_FALSE(run_result_set_at(*run, 2));
  mark_timed_out(*run, 30);
  // The first time-out stands: a second mark of 60 must not replace the 30.
  mark_timed_out(*run, 60);
  EXPECT_TRUE(run_control_timed_out(*run));
  EXPECT_EQ(run->control.timed_out, 30u);
}

TEST(RunRecordTest, StartTimesBeforeTheEpochReadZeroAndSaturate) {
  using std::chrono::system_clock;
  // A clock set before 1970 gives a negative time, which is raised to 0.
  EXPECT_EQ(unix_millis_saturating(system_clock::time_point(std::chrono::seconds(-5))), 0);
  EXPECT_EQ(unix_millis_saturating(system_clock::time_point(std::chrono::milliseconds(1'234'567))), 1'234'567);
}

TEST(RunRecordTest, AWaitEndsOnlyWithAStopAfterItBegan) {
  base::Runtime runtime(1);
  SharedRun run = run_record_new(1, "", "", {}, core::SqlDialect::Sqlite);
  run_control_cancel(*run);  // before the wait: does not count
  EXPECT_TRUE(run->control.halted);
  auto waiting = base::spawn(runtime.executor(), wait_run_results_changed(run));
  // Here the time-out is the wanted result. halted is already true, so a wait that looked at the
  // flag instead of a new signal would return at once and fail the test.
  auto early = runtime.block_on(base::with_timeout(std::chrono::milliseconds(50), std::move(waiting).join()));
  EXPECT_FALSE(early);
  auto second = base::spawn(runtime.executor(), wait_run_results_changed(run));
  run_control_cancel(*run);
  // Ten seconds is only a ceiling that turns a missed signal into a failure instead of a hang.
  EXPECT_TRUE(runtime.block_on(base::with_timeout(std::chrono::seconds(10), std::move(second).join())));
  // Nobody stops this run again. The wait can end only because the record goes away, so it must
  // not keep the record alive itself.
  auto orphan = base::spawn(runtime.executor(), wait_run_results_changed(run));
  run.reset();  // the signal goes with the record
  EXPECT_TRUE(runtime.block_on(base::with_timeout(std::chrono::seconds(10), std::move(orphan).join())));
}

TEST(KeptResultsTest, TheQueueKeepsTheLastFiftyAndMatchesIdsExactly) {
  KeptResults kept;
  std::lock_guard guard(kept.mutex);
  // Ids start at r1 while jobs start at 0, so r2 is job 1. Odd jobs belong to agent-b and even
  // ones to agent-a; r51 is job 50 and so agent-a's. The 51st entry pushes r1 out.
  for (int i = 0; i < 51; ++i) {
    SharedRun run = run_record_new(i, "", "", {}, core::SqlDialect::Sqlite);
    EXPECT_EQ(enter_kept_result(kept, "c1", i % 2 ? "agent-b" : "agent-a", run, 0), "r" + std::to_string(i + 1));
  }
  EXPECT_EQ(kept.queue.size(), 50u);
  EXPECT_FALSE(find_kept_result(kept, "r1", std::nullopt));
  // Ids are compared as plain text: other case, a leading zero, a trailing blank or a missing r
  // finds nothing.
  for (const char* id : {"R2", "r02", "r2 ", "2"}) EXPECT_FALSE(find_kept_result(kept, id, std::nullopt)) << id;
  // Without an agent session the lookup ignores who entered the result.
  auto found = find_kept_result(kept, "r2", std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->run->job_id, 1u);
  EXPECT_EQ(found->connection_key, "c1");
  // r2 was entered by agent-b: another agent session does not find it.
  EXPECT_TRUE(find_kept_result(kept, "r2", "agent-b"));
  EXPECT_FALSE(find_kept_result(kept, "r2", "agent-a"));
  EXPECT_TRUE(find_kept_result(kept, "r51", "agent-a"));
}

TEST(KeptResultsTest, TheQueueKeepsOnlyTheByteBudgetCountingEachRunOnce) {
  KeptResults kept;
  std::lock_guard guard(kept.mutex);
  const std::size_t quarter = kept_total_bytes / 4;
  SharedRun first = run_record_new(1, "", "", {}, core::SqlDialect::Sqlite);
  // One run's results share its rows: three entries of one run cost it once.
  for (std::uint64_t index = 0; index < 3; ++index) enter_kept_result(kept, "c", "a", first, index, quarter);
  for (std::uint64_t job = 2; job <= 4; ++job) {
    enter_kept_result(kept, "c", "a", run_record_new(job, "", "", {}, core::SqlDialect::Sqlite), 0, quarter);
  }
  // Run 1 costs one quarter for its three entries, and runs 2 to 4 cost a quarter each. That fills
  // the budget without passing it, so all six entries stay.
  EXPECT_EQ(kept.queue.size(), 6u);
  // A fifth quarter is too much. Dropping one or two entries of run 1 frees nothing, because the
  // third still holds its rows, so all three go and runs 2 to 5 remain.
  enter_kept_result(kept, "c", "a", run_record_new(5, "", "", {}, core::SqlDialect::Sqlite), 0, quarter);
  ASSERT_EQ(kept.queue.size(), 4u);
  EXPECT_EQ(kept.queue.front().run->job_id, 2u);
  // A run over the whole budget alone still answers its own reply.
  enter_kept_result(kept, "c", "a", run_record_new(6, "", "", {}, core::SqlDialect::Sqlite), 0, kept_total_bytes + 1);
  // The older entries were all pushed out, but the newest stays even though it is over the budget
  // by itself.
  ASSERT_EQ(kept.queue.size(), 1u);
  EXPECT_EQ(kept.queue.front().run->job_id, 6u);
}

TEST(KeptResultsTest, LongCellsAreKeptAsTheGridKeepsLongValues) {
  // Just one byte over the limit, the shortest cell that must be cut; at_limit below is the
  // longest that must stay whole.
  const std::string wide(kept_cell_bytes + 1, 'x');
  std::string accented;
  // This letter takes two bytes in UTF-8, so a cut that counted bytes would keep half as many
  // letters as one that counts units.
  for (std::size_t i = 0; i < kept_cell_bytes; ++i) accented += "\u00e9";
  const std::string at_limit(kept_cell_bytes, 'y');
  auto held = std::make_shared<const HeldRows>(HeldRows{{wide, std::nullopt}, {accented, at_limit}});
  SharedRun run = finished_run(1, {StatementResult{.outcome = RowsResult{{}, held, false}}});
  // The result is the size after cutting. One prefix costs 1 byte per unit and the accented one 2,
  // so about 3 times cut_prefix_units comes on top of at_limit. The bounds below, 2 times and 4
  // times plus 1024, leave room for the text added to a cut cell.
  const std::size_t bytes = cut_long_cells(*run);
  const auto rows = held_result_at(*run, 0);
  ASSERT_TRUE(rows && *rows);
  const HeldRows& cut = **rows;
  EXPECT_EQ(cut[0][0], core::cut_cell_text(wide.size(), std::string(core::cut_prefix_units, 'x')));
  EXPECT_EQ(cut[0][1], std::nullopt);
  std::string head;
  for (std::size_t i = 0; i < core::cut_prefix_units; ++i) head += "\u00e9";
  // The size given is that of the full cell in bytes, while the head is measured in units.
  EXPECT_EQ(cut[1][0], core::cut_cell_text(accented.size(), head));
  EXPECT_EQ(cut[1][1], at_limit);
  EXPECT_GT(bytes, at_limit.size() + 2 * core::cut_prefix_units);
  EXPECT_LT(bytes, at_limit.size() + 4 * core::cut_prefix_units + 1024);
  // A reader that took the rows before keeps them whole.
  EXPECT_EQ((*held)[0][0], wide);
  drop_run_rows(*run);
  // The result keeps its place and only its rows go, so the lookup finds an empty set instead of
  // failing.
  EXPECT_TRUE((*held_result_at(*run, 0))->empty());
}

TEST(KeptResultsTest, EndingASessionMarksOnlyItsEntries) {
  KeptResults kept;
  {
    std::lock_guard guard(kept.mutex);
    // A null run will do, since ending a session is decided by the agent session name alone.
    enter_kept_result(kept, "c1", "a", nullptr, 0);
    enter_kept_result(kept, "c1", "b", nullptr, 0);
  }
  end_kept_results_of(kept, "a");
  // Ended entries are marked and stay in the queue, so positions 0 and 1 still hold.
  EXPECT_TRUE(kept.queue[0].ended);
  EXPECT_FALSE(kept.queue[1].ended);
}

TEST(KeptResultsTest, LookupErrorsHaveTheirKindsAndMessages) {
  EXPECT_EQ(result_lookup_error(ResultLookupFailure::NotHeld).kind, "superseded");
  EXPECT_EQ(result_lookup_error(ResultLookupFailure::NotHeld).message,
            "That run's results are no longer held. Run the query again.");
  EXPECT_EQ(result_lookup_error(ResultLookupFailure::NoRows).kind, "notFound");
  EXPECT_EQ(result_lookup_error(ResultLookupFailure::NoRows).message, "That result has no rows");
  EXPECT_EQ(result_lookup_error(ResultLookupFailure::Outside).kind, "refused");
  EXPECT_EQ(result_lookup_error(ResultLookupFailure::Outside).message, "That row or column is outside the result");
}

}  // namespace
}  // namespace vesk::engine
