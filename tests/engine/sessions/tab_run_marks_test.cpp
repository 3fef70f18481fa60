/*
 * Checks the marks a workspace tab carries about its runs, and how requests sent for jobs get
 * cancelled. The mark tests add tabs, call mark_tab_run_state and read the outcome from the
 * returned list, the workspace revision and the pushes. The cancel tests tie request numbers to
 * jobs or table entries and read what the fake core was told to cancel, waiting first because
 * cancels arrive on their own time. Workspace state is shared and guarded by one mutex, which the
 * tests hold only for direct access and not across mark_tab_run_state.
 */
#include "engine/sessions/tab_run_marks.h"

#include <gtest/gtest.h>

#include <variant>

#include "engine/runs/tab_session.h"
#include "engine/sessions/job_requests.h"
#include "engine/tables/table_states.h"
#include "engine/settings/settings_cache.h"
#include "engine/state/shell_state.h"
#include "engine/store/job_registry.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

class TabRunMarksTest : public test::EngineFixture {
 protected:
  Workspace& workspace() { return engine().shell->workspace; }
  std::mutex& workspace_mutex() { return engine().shell->workspace_mutex; }
  // Takes the workspace mutex itself, so a test that already holds the guard must not call it:
  // std::mutex cannot be locked twice by one thread.
  std::uint64_t revision() {
    std::lock_guard guard(workspace_mutex());
    return workspace().revision;
  }
  void add_tab(std::string key) {
    std::lock_guard guard(workspace_mutex());
    workspace().push_tab(std::move(key), TabKind{TabKind::Query{}});
  }
};

TEST_F(TabRunMarksTest, TheSameMarksTwiceRepublishOnlyOnce) {
  add_tab("c1");
  // Subscribed before the first mark, so the count further down covers both identical calls.
  auto pushes = engine().shell->push.subscribe();
  WorkspaceDto first = mark_tab_run_state(engine_, 0, true, true, LastRun{3, 60'000});
  EXPECT_EQ(revision(), 1u);
  EXPECT_TRUE(first.tabs[0].running);
  EXPECT_TRUE(first.tabs[0].transaction);
  EXPECT_EQ(first.tabs[0].row_count, 3u);
  EXPECT_EQ(first.tabs[0].ran_at, 60'000);
  EXPECT_EQ(mark_tab_run_state(engine_, 0, true, true, LastRun{3, 60'000}).rev, first.rev);
  // The first mark also makes c1 the last connection, whose settings push
  // may come at any moment; only the workspace's own are counted.
  int workspace_pushes = 0;
  // Drains what is already queued and stops, without waiting for more. The inner value is tested
  // before the second dereference because a received item need not hold a push.
  while (auto push = pushes.try_recv()) {
    if (*push && std::holds_alternative<WorkspacePush>(**push)) ++workspace_pushes;
  }
  EXPECT_EQ(workspace_pushes, 1) << "one publication";
  // A tab the workspace does not list keeps no row count.
  (void)mark_tab_run_state(engine_, 2, false, false, LastRun{1, 1});
  {
    std::lock_guard guard(workspace_mutex());
    EXPECT_FALSE(workspace().last_runs.contains(2));
  }
  // Clearing both flags is a single change, taking the revision from 1 to 2. That also shows the
  // mark for unlisted tab 2 in between did not move it.
  EXPECT_EQ(mark_tab_run_state(engine_, 0, false, false, std::nullopt).rev, first.rev + 1);
  EXPECT_EQ(revision(), 2u);
}

TEST_F(TabRunMarksTest, AnAgentsSessionNumberIsNoTab) {
  (void)mark_tab_run_state(engine_, first_agent_session_number, true, true, std::nullopt);
  {
    std::lock_guard guard(workspace_mutex());
    EXPECT_TRUE(workspace().running.empty());
  }
  EXPECT_EQ(revision(), 0u);
  (void)mark_tab_run_state(engine_, first_agent_session_number - 1, true, false, std::nullopt);
  // The number just below the first agent number still counts as a tab, even though this workspace
  // lists none, so the revision goes from 0 to 1.
  EXPECT_EQ(revision(), 1u);
}

TEST_F(TabRunMarksTest, ATabWithoutADatabaseTakesItsOpenConnectionsCurrentOne) {
  mark_open("c1", 3);
  engine().sessions->set_current_database("c1", "shop");
  add_tab("c1");
  add_tab("c2");
  // Both flags are already false and there is no last run, so the one new revision comes from tab
  // 0 taking "shop". Tab 1 has no open connection to take a database from.
  WorkspaceDto list = mark_tab_run_state(engine_, 0, false, false, std::nullopt);
  EXPECT_EQ(list.tabs[0].database, "shop");
  EXPECT_FALSE(list.tabs[1].database);
  EXPECT_EQ(revision(), 1u);
}

TEST_F(TabRunMarksTest, TheActiveTabsConnectionBecomesTheLastConnection) {
  add_tab("c1@shop");
  auto pushes = engine().shell->push.subscribe();
  (void)mark_tab_run_state(engine_, 0, true, false, std::nullopt);
  for (;;) {
    // Waits for each push, since the settings one may come after the mark has returned. Workspace
    // pushes seen on the way are skipped.
    auto push = runtime_.block_on(pushes.recv());
    ASSERT_TRUE(push);
    const auto* settings = std::get_if<SettingsPush>(&*push);
    if (!settings) continue;
    EXPECT_EQ(settings->settings.general.last_connection_id, "c1");
    break;
  }
  EXPECT_EQ(current_settings(engine()).general.last_connection_id, "c1");
}

TEST_F(TabRunMarksTest, ARowCountMarkIsNeededOncePerCountAndMinute) {
  const TableKey orders{"public", "orders"};
  // Held for the whole test. The two functions checked here take the workspace by reference and
  // run under the caller's lock.
  std::lock_guard guard(workspace_mutex());
  workspace().insert_tab_at("c1@shop", "public", "orders", 0);
  workspace().insert_tab_at("c1", "public", "orders", 1);
  // Tab 1 shows the same table on the same connection but has an entry in related_filters, and is
  // not counted as a plain table tab.
  workspace().related_filters[1] = {};
  EXPECT_TRUE(is_plain_table_tab(workspace(), workspace().tabs[0], "c1", orders));
  EXPECT_FALSE(is_plain_table_tab(workspace(), workspace().tabs[1], "c1", orders));
  EXPECT_FALSE(is_plain_table_tab(workspace(), workspace().tabs[0], "c2", orders));
  EXPECT_TRUE(table_tab_needs_row_count(workspace(), "c1", orders, 10, 120'000));
  workspace().last_runs[0] = {10, 120'000};
  // With the count unchanged, 59'999 after the recorded 120'000 is too early for a new mark, while
  // 60'000 after it, at 180'000, one is due. A different count, 11 against 10, is due at once.
  EXPECT_FALSE(table_tab_needs_row_count(workspace(), "c1", orders, 10, 179'999));
  EXPECT_TRUE(table_tab_needs_row_count(workspace(), "c1", orders, 11, 150'000));
  EXPECT_TRUE(table_tab_needs_row_count(workspace(), "c1", orders, 10, 180'000));
  EXPECT_FALSE(table_tab_needs_row_count(workspace(), "c1", {"public", "other"}, 10, 120'000));
}

TEST_F(TabRunMarksTest, RequestsOfJobsAreCancelledWithTheirJobOrAtOnce) {
  JobHandle job = engine().jobs->start(JobKind{}, JobScope{.conn = 3, .tab = 1});
  track_job_request(engine(), job, 11);
  // Tracking the same request twice must still give one cancel, which the list holding a single 11
  // confirms below.
  track_job_request(engine(), job, 11);
  EXPECT_TRUE(core_->cancelled().empty());
  JobHandle other = engine().jobs->start(JobKind{}, JobScope{.conn = 3, .tab = 2});
  // Only the job in scope of connection 3 and tab 1 is stopped. The one on tab 2 runs on, and the
  // stopped job stays in the snapshot, hence two entries there.
  EXPECT_EQ(stop_tab_jobs(engine(), 3, 1), 1u);
  runtime_.block_on(core_->wait_for_requests(1));
  EXPECT_EQ(core_->cancelled(), std::vector<std::uint64_t>{11});
  EXPECT_FALSE(job_cancel_requested(other));
  EXPECT_EQ(jobs_snapshot(*engine().jobs).size(), 2u);

  track_job_request(engine(), job, 12);  // the job was cancelled: at once
  runtime_.block_on(core_->wait_for_requests(2));
  EXPECT_EQ(core_->cancelled(), (std::vector<std::uint64_t>{11, 12}));
}

TEST_F(TabRunMarksTest, ATablesJobEntryGivesFurtherRequestsThenTheOneInFlight) {
  const TableKey orders{"public", "orders"};
  {
    auto state = table_state_get_or_open(*engine().tables, 3, orders.schema, orders.name);
    std::lock_guard guard(state->mutex);
    // The inner scope releases the state's mutex before the cancel calls below, which need to get
    // at the same entry.
    state->job_requests[7] = TableJobEntry{.in_flight = 21, .further = {22, 23}};
  }
  cancel_table_job_requests(engine(), 3, orders, 7);
  // The first call takes the entry out, so this repeat finds nothing, and handle 4 has no entry
  // for the job. Three cancels come in all: 22 and 23, then the one in flight, 21.
  cancel_table_job_requests(engine(), 3, orders, 7);
  cancel_table_job_requests(engine(), 4, orders, 7);
  runtime_.block_on(core_->wait_for_requests(3));
  EXPECT_EQ(core_->cancelled(), (std::vector<std::uint64_t>{22, 23, 21}));
  TableJobMap empty;
  EXPECT_TRUE(take_job_entry(empty, 7).empty());
}

}  // namespace
}  // namespace vesk::engine
