/*
 * Checks how the rows of a held run become a result tab, and which requests are refused.
 * result_tab_data turns one outcome of a run into tab data. open_held_result_tab reaches that
 * outcome through a run id, open_kept_result_tab through the id that enter_kept_result returned.
 * The fixture gives every test one open connection, key "c" with number 3, so 9 and "d" stand for
 * connections that are not open. Runs are built by hand and put among the held runs; no SQL is
 * executed for them.
 */
#include "engine/runs/result_tab.h"

#include <gtest/gtest.h>

#include "engine/runs/held_runs.h"
#include "engine/runs/kept_results.h"
#include "engine/runs/tab_session_table.h"
#include "engine/sessions/open_handles.h"
#include "engine/shell/shell_fixture.h"

namespace vesk::engine {
namespace {

core::ResultColumn column(std::string name) { return core::ResultColumn{.name = std::move(name), .type_name = "text"}; }

class ResultTabTest : public test::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    mark_open("c", 3);
    insert_open_handle(engine(), 3, postgres("c"), std::nullopt);
  }

  // A held run whose one result has columns id, name, id and three rows.
  SharedRun held_run(bool ended = true) {
    // Each call takes a new job id, so a test can hold many runs at once without two of them
    // sharing an id.
    SharedRun run = run_record_new(next_job_++, "SELECT", "SELECT", {}, core::SqlDialect::MySql);
    HeldRows rows{{"2", "b", "x"}, {"1", "a", "y"}, {"3", std::nullopt, "z"}};
    {
      // control is read and written under control_mutex. The block lets the lock go before
      // hold_run receives the run.
      std::lock_guard guard(run->control_mutex);
      run->control.outcomes.push_back(StatementResult{
          .outcome = RowsResult{{column("id"), column("name"), column("id")},
                                std::make_shared<const HeldRows>(std::move(rows)), false},
          .elapsed_ms = 12});
      // Index 1 is a result without rows, which the refusal test asks for.
      run->control.outcomes.push_back(StatementResult{.outcome = DoneResult{"SET"}});
      // The summary is what marks a run as ended. Without it the same outcomes are refused as
      // "still going".
      if (ended) run->control.summary = RunEnd{};
    }
    hold_run(engine(), run);
    return run;
  }

  std::uint64_t next_job_ = 100;
};

TEST_F(ResultTabTest, DataSharesTheHeldRowsUnlessSortedOrFiltered) {
  SharedRun run = held_run();
  auto plain = result_tab_data(*run, 0, std::nullopt, std::string_view(""));
  ASSERT_TRUE(plain);
  // Both sides are shared pointers, so this compares addresses: a plain view must hand out the
  // very rows the run holds, not an equal copy.
  EXPECT_EQ(plain->rows, held_result_at(*run, 0).value());
  // The result has two columns called id; the later one gets a number so that names in the tab
  // stay distinct.
  EXPECT_EQ(plain->columns[2].name, "id (2)");
  EXPECT_EQ(plain->elapsed_ms, 12u);
  EXPECT_EQ(plain->dialect, core::SqlDialect::MySql);

  // Column 0 holds 2, 1, 3, so descending order gives 3, 2, 1. The sort needs its own row vector,
  // because the held rows are const and shared with other readers.
  auto sorted = result_tab_data(*run, 0, std::pair{std::uint64_t{0}, ResultSortDir::Desc}, std::nullopt);
  ASSERT_TRUE(sorted);
  EXPECT_NE(sorted->rows, plain->rows);
  ASSERT_EQ(sorted->rows->size(), 3u);
  EXPECT_EQ((*sorted->rows)[0][0], "3");
  EXPECT_EQ((*sorted->rows)[2][0], "1");

  // Only the row 1, a, y has a cell containing "a". The other two, 2, b, x and 3, null, z, fall
  // out, and the null cell must not disturb the search.
  auto filtered = result_tab_data(*run, 0, std::nullopt, std::string_view("a"));
  ASSERT_TRUE(filtered);
  ASSERT_EQ(filtered->rows->size(), 1u);
  EXPECT_EQ((*filtered->rows)[0][1], "a");
}

TEST_F(ResultTabTest, RefusalsOfResultsThatCannotOpen) {
  struct Case {
    const char* what;
    SharedRun run;
    std::uint64_t index;
    ResultSort sort;
    core::ErrorKind kind;
    std::string message;
  };
  // An index of 1 (a SET) and one of 5 (past the two outcomes) give the same refusal. The columns
  // are numbered 0 to 2, so 3 is the smallest sort column that must be refused.
  const std::vector<Case> cases{
      {"still going", held_run(false), 0, std::nullopt, core::ErrorKind::Other,
       "That run is still going. Wait for it to finish, or stop it first."},
      {"not rows", held_run(), 1, std::nullopt, core::ErrorKind::Other, "That result has no rows."},
      {"past the end", held_run(), 5, std::nullopt, core::ErrorKind::Other, "That result has no rows."},
      {"sort column equal to the count", held_run(), 0, std::pair{std::uint64_t{3}, ResultSortDir::Asc},
       core::ErrorKind::NotFound, "That column is not in the result"},
  };
  for (const Case& c : cases) {
    auto data = result_tab_data(*c.run, c.index, c.sort, std::nullopt);
    ASSERT_FALSE(data) << c.what;
    EXPECT_EQ(data.error().kind, c.kind) << c.what;
    EXPECT_EQ(data.error().message, c.message) << c.what;
  }
}

TEST_F(ResultTabTest, AHeldResultOpensInATabThatOutlivesItsRun) {
  SharedRun run = held_run();
  // Copied now, because run is reset below and the id is still needed afterwards.
  const std::uint64_t run_id = run->job_id;
  auto opened = open_held_result_tab(engine_, run_id, 0, std::nullopt, std::nullopt, 3);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_TRUE(opened->created);
  ASSERT_EQ(opened->workspace.tabs.size(), 1u);
  EXPECT_EQ(opened->workspace.tabs[0].title, "Result 1");
  (void)drop_held_run(engine(), run_id);
  // With the held entry dropped and this last local reference gone, the rows can survive only
  // through what the tab holds itself.
  run.reset();
  std::optional<std::uint64_t> tab_run;
  {
    std::lock_guard guard(engine().tab_sessions->mutex);
    tab_run = engine().tab_sessions->sessions.at({3, opened->id}).last_run;
  }
  ASSERT_TRUE(tab_run);
  // The tab points to a held run under an id of its own, which is why dropping the first run
  // leaves it readable.
  SharedRun own = find_held_run(engine(), *tab_run);
  ASSERT_TRUE(own);
  auto rows = held_result_at(*own, 0);
  ASSERT_TRUE(rows && *rows);
  EXPECT_EQ((*rows)->size(), 3u);

  auto gone = open_held_result_tab(engine_, run_id, 0, std::nullopt, std::nullopt, 3);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "That run's results are no longer held. Run the query again.");
  // The tab's own run is still held, so the connection number 9 is the one thing left to refuse.
  auto closed = open_held_result_tab(engine_, *tab_run, 0, std::nullopt, std::nullopt, 9);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "That connection is not open");
}

TEST_F(ResultTabTest, KeptResultsOpenWhileKeptAndTheirConnectionIsOpen) {
  std::string first;
  std::string last;
  {
    // Entries are added with the mutex held; the block ends before open_kept_result_tab works on
    // the same results.
    std::lock_guard guard(engine().kept_results->mutex);
    first = enter_kept_result(*engine().kept_results, "c", "agent", held_run(), 0);
    // One entry before the loop and 50 in it make 51, so exactly the first is pushed out and the
    // last is still there.
    for (int i = 0; i < 50; ++i) last = enter_kept_result(*engine().kept_results, "c", "agent", held_run(), 0);
  }
  auto pushed_out = open_kept_result_tab(engine_, first);
  ASSERT_FALSE(pushed_out);
  EXPECT_EQ(pushed_out.error().message, "This result is no longer kept. VESK keeps the last 50.");
  auto opened = open_kept_result_tab(engine_, last);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_TRUE(opened->created);

  std::string elsewhere;
  {
    std::lock_guard guard(engine().kept_results->mutex);
    // This entry is the newest and surely kept, so the refusal comes from "d" not being open.
    elsewhere = enter_kept_result(*engine().kept_results, "d", "agent", held_run(), 0);
  }
  auto closed = open_kept_result_tab(engine_, elsewhere);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, core::ErrorKind::NotFound);
  EXPECT_EQ(closed.error().message, "That connection is not open");
}

}  // namespace
}  // namespace vesk::engine
