#include "engine/sessions/tab_run_marks.h"

#include <gtest/gtest.h>

#include "engine/runs/tab_session.h"
#include "engine/sessions/job_requests.h"
#include "engine/settings/settings_cache.h"
#include "engine/state/shell_state.h"
#include "engine/store/job_registry.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

class TabRunMarksTest : public test::EngineFixture {
 protected:
  WorkspaceTabs& workspace() { return *engine().workspace; }
  std::uint64_t revision() {
    std::lock_guard guard(workspace().mutex);
    return workspace().revision;
  }
};

TEST_F(TabRunMarksTest, TheSameMarksTwiceRepublishOnlyOnce) {
  {
    std::lock_guard guard(workspace().mutex);
    workspace().tabs.push_back({.id = 1, .connection_key = "c1"});
  }
  auto list = mark_tab_run_state(engine_, 1, true, true, RowCountMark{3, 60'000});
  EXPECT_EQ(list.revision, 1u);
  EXPECT_EQ(list.running, std::set<std::uint64_t>{1});
  EXPECT_EQ(list.row_counts.at(1), (RowCountMark{3, 60'000}));
  EXPECT_EQ(mark_tab_run_state(engine_, 1, true, true, RowCountMark{3, 60'000}).revision, 1u);
  EXPECT_EQ(workspace().publications, 1u);
  // A tab the workspace does not list keeps no row count.
  EXPECT_TRUE(mark_tab_run_state(engine_, 2, false, false, RowCountMark{1, 1}).row_counts.size() == 1);
  EXPECT_EQ(mark_tab_run_state(engine_, 1, false, false, std::nullopt).revision, 2u);
}

TEST_F(TabRunMarksTest, AnAgentsSessionNumberIsNoTab) {
  auto list = mark_tab_run_state(engine_, first_agent_session_number, true, true, std::nullopt);
  EXPECT_TRUE(list.running.empty());
  EXPECT_EQ(revision(), 0u);
  EXPECT_EQ(mark_tab_run_state(engine_, first_agent_session_number - 1, true, false, std::nullopt).revision, 1u);
}

TEST_F(TabRunMarksTest, ATabWithoutADatabaseTakesItsOpenConnectionsCurrentOne) {
  mark_open("c1", 3);
  engine().sessions->set_current_database("c1", "shop");
  {
    std::lock_guard guard(workspace().mutex);
    workspace().tabs.push_back({.id = 1, .connection_key = "c1"});
    workspace().tabs.push_back({.id = 2, .connection_key = "c2"});
  }
  auto list = mark_tab_run_state(engine_, 1, false, false, std::nullopt);
  EXPECT_EQ(list.tabs[0].database, "shop");
  EXPECT_FALSE(list.tabs[1].database);
  EXPECT_EQ(list.revision, 1u);
}

TEST_F(TabRunMarksTest, TheActiveTabsConnectionBecomesTheLastConnection) {
  {
    std::lock_guard guard(workspace().mutex);
    workspace().tabs.push_back({.id = 1, .connection_key = "c1@shop"});
    workspace().active = 1;
  }
  auto pushes = engine().shell->push.subscribe();
  (void)mark_tab_run_state(engine_, 1, true, false, std::nullopt);
  auto push = runtime_.block_on(pushes.recv());
  ASSERT_TRUE(push);
  const auto* settings = std::get_if<SettingsPush>(&*push);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->settings.general.last_connection_id, "c1");
  EXPECT_EQ(current_settings(engine()).general.last_connection_id, "c1");
}

TEST_F(TabRunMarksTest, ARowCountMarkIsNeededOncePerCountAndMinute) {
  const TableKey orders{"public", "orders"};
  std::lock_guard guard(workspace().mutex);
  workspace().tabs.push_back({.id = 1, .connection_key = "c1@shop", .kind = WorkspaceTabKind::Table, .table = orders});
  workspace().tabs.push_back(
      {.id = 2, .connection_key = "c1", .kind = WorkspaceTabKind::Table, .table = orders, .related_filters = true});
  EXPECT_TRUE(is_plain_table_tab(workspace().tabs[0], "c1", orders));
  EXPECT_FALSE(is_plain_table_tab(workspace().tabs[1], "c1", orders));
  EXPECT_FALSE(is_plain_table_tab(workspace().tabs[0], "c2", orders));
  EXPECT_TRUE(table_tab_needs_row_count(workspace(), "c1", orders, 10, 120'000));
  workspace().row_counts[1] = {10, 120'000};
  EXPECT_FALSE(table_tab_needs_row_count(workspace(), "c1", orders, 10, 179'999));
  EXPECT_TRUE(table_tab_needs_row_count(workspace(), "c1", orders, 11, 150'000));
  EXPECT_TRUE(table_tab_needs_row_count(workspace(), "c1", orders, 10, 180'000));
  EXPECT_FALSE(table_tab_needs_row_count(workspace(), "c1", {"public", "other"}, 10, 120'000));
}

TEST_F(TabRunMarksTest, RequestsOfJobsAreCancelledWithTheirJobOrAtOnce) {
  JobHandle job = engine().jobs->start(JobKind{}, JobScope{.conn = 3, .tab = 1});
  track_job_request(engine(), job, 11);
  track_job_request(engine(), job, 11);
  EXPECT_TRUE(core_->cancelled().empty());
  JobHandle other = engine().jobs->start(JobKind{}, JobScope{.conn = 3, .tab = 2});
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
    std::lock_guard guard(engine().run_tables->jobs_mutex);
    engine().run_tables->job_maps[{3, orders}][7] = TableJobEntry{.in_flight = 21, .further = {22, 23}};
  }
  cancel_table_job_requests(engine(), 3, orders, 7);
  cancel_table_job_requests(engine(), 3, orders, 7);
  cancel_table_job_requests(engine(), 4, orders, 7);
  runtime_.block_on(core_->wait_for_requests(3));
  EXPECT_EQ(core_->cancelled(), (std::vector<std::uint64_t>{22, 23, 21}));
  TableJobMap empty;
  EXPECT_TRUE(take_job_entry(empty, 7).empty());
}

}  // namespace
}  // namespace vesk::engine
