#include "engine/runs/run_record.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/async/task.h"
#include "base/async/timeout.h"
#include "base/runtime/runtime.h"
#include "engine/runs/held_runs.h"
#include "engine/runs/kept_results.h"

namespace vesk::engine {
namespace {

SharedRun finished_run(std::uint64_t job, std::vector<StatementResult> outcomes) {
  SharedRun run = run_record_new(job, "sql", "sql", {}, core::SqlDialect::Sqlite);
  std::lock_guard guard(run->control_mutex);
  run->control.outcomes = std::move(outcomes);
  run->control.summary = RunEnd{};
  return run;
}

StatementResult rows_result(std::size_t count) {
  return StatementResult{.outcome = RowsResult{{}, std::make_shared<const HeldRows>(count), false}};
}

TEST(RunRecordTest, RowsHeldCountRowsAndChangesOnlyOnceTheRunEnded) {
  SharedRun run = finished_run(
      1, {rows_result(10'000), StatementResult{.outcome = ChangedResult{"UPDATE", 5}},
          StatementResult{.outcome = DoneResult{"CREATE TABLE"}}, StatementResult{.outcome = SkippedResult{1}}});
  EXPECT_EQ(run_rows_held(*run), (std::pair<std::uint64_t, std::int64_t>{10'005, run->started_at_ms}));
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
  EXPECT_TRUE(run_result_set_at(*run, 1));
  EXPECT_FALSE(run_result_set_at(*run, 2));
  mark_timed_out(*run, 30);
  mark_timed_out(*run, 60);
  EXPECT_TRUE(run_control_timed_out(*run));
  EXPECT_EQ(run->control.timed_out, 30u);
}

TEST(RunRecordTest, StartTimesBeforeTheEpochReadZeroAndSaturate) {
  using std::chrono::system_clock;
  EXPECT_EQ(unix_millis_saturating(system_clock::time_point(std::chrono::seconds(-5))), 0);
  EXPECT_EQ(unix_millis_saturating(system_clock::time_point(std::chrono::milliseconds(1'234'567))), 1'234'567);
}

TEST(RunRecordTest, AWaitEndsOnlyWithAStopAfterItBegan) {
  base::Runtime runtime(1);
  SharedRun run = run_record_new(1, "", "", {}, core::SqlDialect::Sqlite);
  run_control_cancel(*run);  // before the wait: does not count
  EXPECT_TRUE(run->control.halted);
  auto waiting = base::spawn(runtime.executor(), wait_run_results_changed(run));
  auto early = runtime.block_on(base::with_timeout(std::chrono::milliseconds(50), std::move(waiting).join()));
  EXPECT_FALSE(early);
  auto second = base::spawn(runtime.executor(), wait_run_results_changed(run));
  run_control_cancel(*run);
  EXPECT_TRUE(runtime.block_on(base::with_timeout(std::chrono::seconds(10), std::move(second).join())));
  auto orphan = base::spawn(runtime.executor(), wait_run_results_changed(run));
  run.reset();  // the signal goes with the record
  EXPECT_TRUE(runtime.block_on(base::with_timeout(std::chrono::seconds(10), std::move(orphan).join())));
}

TEST(KeptResultsTest, TheQueueKeepsTheLastFiftyAndMatchesIdsExactly) {
  KeptResults kept;
  std::lock_guard guard(kept.mutex);
  for (int i = 0; i < 51; ++i) {
    SharedRun run = run_record_new(i, "", "", {}, core::SqlDialect::Sqlite);
    EXPECT_EQ(enter_kept_result(kept, "c1", i % 2 ? "agent-b" : "agent-a", run, 0), "r" + std::to_string(i + 1));
  }
  EXPECT_EQ(kept.queue.size(), 50u);
  EXPECT_FALSE(find_kept_result(kept, "r1", std::nullopt));
  for (const char* id : {"R2", "r02", "r2 ", "2"}) EXPECT_FALSE(find_kept_result(kept, id, std::nullopt)) << id;
  auto found = find_kept_result(kept, "r2", std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->run->job_id, 1u);
  EXPECT_EQ(found->connection_key, "c1");
  // r2 was entered by agent-b: another agent session does not find it.
  EXPECT_TRUE(find_kept_result(kept, "r2", "agent-b"));
  EXPECT_FALSE(find_kept_result(kept, "r2", "agent-a"));
  EXPECT_TRUE(find_kept_result(kept, "r51", "agent-a"));
}

TEST(KeptResultsTest, EndingASessionMarksOnlyItsEntries) {
  KeptResults kept;
  {
    std::lock_guard guard(kept.mutex);
    enter_kept_result(kept, "c1", "a", nullptr, 0);
    enter_kept_result(kept, "c1", "b", nullptr, 0);
  }
  end_kept_results_of(kept, "a");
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
