/*
 * Drives start_run against a fake core and checks which answer comes back: a refusal, a request
 * for parameters, a request for confirmation, or a started job. SetUp opens a SQLite and a
 * Postgres connection under fixed handles; a request names the handle, while a workspace tab names
 * the connection key. Tests also inspect what the answer leaves behind in tab sessions, held runs,
 * jobs and the workspace. A started run continues in the background, so tests that need its end
 * state call wait_ended first.
 */
#include "engine/runs/start_run.h"

#include <gtest/gtest.h>

#include "base/async/task.h"
#include "engine/runs/held_runs.h"
#include "engine/runs/tab_session_table.h"
#include "engine/runs/tab_sessions.h"
#include "engine/sessions/open_handles.h"
#include "engine/store/job_registry.h"
#include "engine/support/engine_fixture.h"
#include "engine/tables/table_states.h"
#include "engine/state/shell_state.h"

namespace vesk::engine {
namespace {

using K = core::CoreRequestKind;

class StartRunTest : public test::EngineFixture {
 protected:
  static constexpr std::uint64_t lite = 3;
  static constexpr std::uint64_t pg = 4;

  void SetUp() override {
    EngineFixture::SetUp();
    SavedConnection sqlite;
    sqlite.id = "lite";
    sqlite.name = "Notes";
    sqlite.engine = core::EngineKind::Sqlite;
    sqlite.file = "/tmp/notes.db";
    open_handle(sqlite, lite);
    open_handle(postgres("pg"), pg);
  }
  // The same number is marked open and inserted as the engine's handle, so a request with that
  // conn finds this connection.
  void open_handle(const SavedConnection& connection, std::uint64_t handle) {
    save_connection(connection);
    mark_open(connection.id, handle);
    insert_open_handle(engine(), handle, connection, std::nullopt);
  }
  void add_tab(std::uint64_t id, std::string key) { add_query_tab(id, std::move(key)); }
  StartRunResult run(RunRequest request) { return runtime_.block_on(start_run(engine_, std::move(request))); }
  // Gives a plain request for the whole text on tab 1; tests then set the selection, parameters or
  // approval they need.
  static RunRequest sql_on(std::uint64_t conn, std::string sql, std::uint64_t tab = 1) {
    RunRequest request;
    request.conn = conn;
    request.tab = tab;
    request.sql = std::move(sql);
    request.whole_text = true;
    return request;
  }
  static std::string refused(const StartRunResult& result) {
    const auto* refusal = std::get_if<RunRefusal>(&result);
    // The placeholder makes a run that wasn't refused show up as a readable mismatch.
    return refusal ? refusal->message : "(not refused)";
  }
  // Waits for the run task to end: it fires the run's signal last.
  void wait_ended(std::uint64_t job) {
    SharedRun run = find_held_run(engine(), job);
    // This leaves only the helper, not the calling test, so the test goes on after a failure here.
    ASSERT_TRUE(run);
    auto ended = run->cancel.subscribe();
    runtime_.block_on(ended.wait_for([](const std::uint64_t& fired) { return fired > 0; }));
  }
};

TEST_F(StartRunTest, RefusalsComeInTheirOrder) {
  EXPECT_EQ(refused(run(sql_on(99, "SELECT 1"))), "That connection is closed");

  // The tab's key doesn't match the connection behind the handle, which is what counts as having
  // moved.
  add_tab(1, "elsewhere");
  EXPECT_EQ(refused(run(sql_on(lite, "SELECT 1"))),
            "This query moved to another database. Run it again on its current database.");
  add_tab(2, "lite");
  {
    std::lock_guard guard(engine().tab_sessions->mutex);
    TabSession busy = new_tab_session(lite, engine().tab_sessions->next_stamp());
    busy.busy = BusyMark{.token = 1, .job = std::nullopt};
    busy.session = 12;
    busy.read_only = true;  // would not suit a writable run
    engine().tab_sessions->sessions[{lite, 2}] = busy;
  }
  // The text is empty as well, so this also shows that the busy check comes before the check for
  // something to run.
  EXPECT_EQ(refused(run(sql_on(lite, "", 2))), "This tab is already running a query.");
  {
    // The refusal comes before any session is closed: the running query keeps its own.
    std::lock_guard guard(engine().tab_sessions->mutex);
    const TabKey key{lite, 2};
    EXPECT_EQ(engine().tab_sessions->sessions[key].session, 12u);
  }
  EXPECT_EQ(refused(run(sql_on(lite, "-- only a comment", 3))), "Nothing to run.");
  RunRequest outside = sql_on(lite, "SELECT 1", 3);
  // The text is 8 characters long, so a range ending at 40 runs past it.
  outside.selection = std::pair<std::uint64_t, std::uint64_t>{0, 40};
  EXPECT_EQ(refused(run(outside)), "The selection is outside the text.");

  {
    std::lock_guard guard(engine().tab_sessions->mutex);
    TabSession failed = new_tab_session(lite, engine().tab_sessions->next_stamp());
    failed.transaction = TransactionState::Failed;
    engine().tab_sessions->sessions[{lite, 4}] = failed;
  }
  // Only the atomic request is refused; the same statement on the same tab starts without that
  // flag, even though the transaction has failed.
  RunRequest atomic = sql_on(lite, "SELECT 1", 4);
  atomic.atomic = true;
  EXPECT_EQ(refused(run(atomic)),
            "This tab has an open transaction. Commit or roll it back before you run a script as one transaction.");
  EXPECT_TRUE(std::holds_alternative<RunStarted>(run(sql_on(lite, "SELECT 1", 4))));
  const auto kinds = core_->kinds();  // SQLite: no probe
  EXPECT_EQ(std::find(kinds.begin(), kinds.end(), K::RunScript), kinds.end());
}

TEST_F(StartRunTest, ALockedConnectionRefusesWritesWithThePolicysWords) {
  SavedConnection locked = postgres("prod", true);
  locked.engine = core::EngineKind::Sqlite;
  locked.file = "/tmp/prod.db";
  locked.env = Environment::Prod;
  open_handle(locked, 7);
  auto result = run(sql_on(7, "SELECT 1;\nDELETE FROM t"));
  const auto* refusal = std::get_if<RunRefusal>(&result);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->message, "Production is read only.");
  EXPECT_EQ(refusal->hint, "Change data on Development, or unlock the connection first.");
  EXPECT_EQ(refusal->line, 2u);
  EXPECT_TRUE(refusal->detail);
  // Locked editing asks for no confirmation: the read runs.
  EXPECT_TRUE(std::holds_alternative<RunStarted>(run(sql_on(7, "SELECT 1"))));
}

TEST_F(StartRunTest, MissingParametersAreAskedForThenRememberedOnTheTab) {
  auto first = run(sql_on(lite, "SELECT :a, :b, :a"));
  ASSERT_TRUE(std::holds_alternative<RunNeedsParams>(first));
  // A name used twice is asked for once, in order of first use.
  EXPECT_EQ(std::get<RunNeedsParams>(first).names, (std::vector<std::string>{":a", ":b"}));
  EXPECT_FALSE(std::get<RunNeedsParams>(first).remembered);

  RunRequest some = sql_on(lite, "SELECT :a, :b, :a");
  // One of two values isn't enough, so the run asks again instead of starting with a gap.
  some.params = std::map<std::string, std::string>{{":a", "1"}};
  EXPECT_TRUE(std::holds_alternative<RunNeedsParams>(run(some)));

  RunRequest all = some;
  all.params = std::map<std::string, std::string>{{":a", "1"}, {":b", "O'Brien"}};
  auto started = run(all);
  ASSERT_TRUE(std::holds_alternative<RunStarted>(started));
  const std::uint64_t job = std::get<RunStarted>(started).job;
  SharedRun record = find_held_run(engine(), job);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->sql, "SELECT :a, :b, :a");
  // The number goes in bare, while the text is quoted with its inner quote doubled. The sql field
  // keeps the names as written.
  EXPECT_EQ(record->run_sql, "SELECT 1, 'O''Brien', 1");
  // The tab must be free again, or the next run would be refused as busy.
  wait_ended(job);

  // Remembered values are offered, not filled in: the run still asks for :b, and the answer also
  // carries :a, which this text doesn't use.
  auto again = run(sql_on(lite, "SELECT :b"));
  ASSERT_TRUE(std::holds_alternative<RunNeedsParams>(again));
  EXPECT_EQ(std::get<RunNeedsParams>(again).remembered,
            (std::map<std::string, std::string>{{":a", "1"}, {":b", "O'Brien"}}));
}

TEST_F(StartRunTest, ARiskyRunAsksFirstAndTheApprovedRunStarts) {
  auto asked = run(sql_on(lite, "DELETE FROM notes"));
  ASSERT_TRUE(std::holds_alternative<RunNeedsConfirm>(asked));
  EXPECT_EQ(std::get<RunNeedsConfirm>(asked).copy.title, "Run without a WHERE?");
  EXPECT_EQ(std::get<RunNeedsConfirm>(asked).confirmations.size(), 1u);
  // Asking must leave no job behind, since nothing has started yet.
  EXPECT_TRUE(jobs_snapshot(*engine().jobs).empty());

  RunRequest approved = sql_on(lite, "DELETE FROM notes");
  // Approval travels in the request: the same SQL is sent again with this flag, and nothing from
  // the first call is needed.
  approved.approved = true;
  auto started = run(approved);
  ASSERT_TRUE(std::holds_alternative<RunStarted>(started));
  const std::uint64_t job = std::get<RunStarted>(started).job;
  wait_ended(job);
  SharedRun record = find_held_run(engine(), job);
  std::lock_guard guard(record->control_mutex);
  EXPECT_TRUE(record->control.summary);
  const auto kinds = core_->kinds();
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), K::OpenSqlSession), kinds.end());
}

TEST_F(StartRunTest, ARunDropsTheTabsPreviousRunAndTheTablesOpenedFromIt) {
  add_tab(1, "lite");
  auto first = run(sql_on(lite, "SELECT 1"));
  const std::uint64_t old_job = std::get<RunStarted>(first).job;
  wait_ended(old_job);
  {
    std::lock_guard guard(engine().shell->workspace_mutex);
    EXPECT_TRUE(engine().shell->workspace.running.empty());
    EXPECT_EQ(engine().shell->workspace.last_runs.at(1).rows, 0u);
  }
  // The key starts with the tab and the job, so job 5 would give 1:5:0. It ties the table to the
  // old run.
  const std::string result_table = "1:" + std::to_string(old_job) + ":0";
  table_state_get_or_open(*engine().tables, 1, result_pseudo_schema, result_table);
  auto second = run(sql_on(lite, "SELECT 2"));
  ASSERT_TRUE(std::holds_alternative<RunStarted>(second));
  // Checked before the second run is waited for, because the old run and its tables go when the
  // new one starts, not when it ends.
  EXPECT_FALSE(find_held_run(engine(), old_job));
  EXPECT_TRUE(engine().tables->result_keys().empty());
  wait_ended(std::get<RunStarted>(second).job);
}

TEST_F(StartRunTest, ATabMovedDuringTheProbeIsRefusedAtRegistration) {
  add_tab(1, "pg");
  // On Postgres a probe is sent before the run is registered. Holding its reply stops start_run
  // between its first tab check and registration, so it has to be spawned; a plain run call would
  // block.
  core_->script(K::RunScript, test::FakeCore::Hold{});
  auto starting = base::spawn(runtime_.executor(), start_run(engine_, sql_on(pg, "SELECT 1")));
  // The tab may move only after the probe has been sent. Moved sooner, it would be refused by the
  // first check and registration would go untested.
  runtime_.block_on(core_->wait_for_requests(1));
  {
    std::lock_guard guard(engine().shell->workspace_mutex);
    engine().shell->workspace.tabs[0].connection_id = "pg@other";
  }
  ASSERT_TRUE(core_->answer_held(core::CoreReply(core::RunSummary{})));
  auto result = runtime_.block_on(std::move(starting).join());
  ASSERT_TRUE(result);
  EXPECT_EQ(refused(*result), "This query moved to another database. Run it again on its current database.");
  // The late refusal must leave neither a job nor a busy mark, or the tab couldn't run again.
  EXPECT_TRUE(jobs_snapshot(*engine().jobs).empty());
  EXPECT_FALSE(tab_is_busy(engine(), pg, 1));
}

TEST_F(StartRunTest, AnAgentRunsUnderItsSessionNumberWithoutTouchingTheWorkspace) {
  RunRequest request = sql_on(lite, "UPDATE notes SET a = 1");
  // An agent passes a session number in place of a tab, and no workspace tab has been added for
  // it.
  request.tab = first_agent_session_number + 3;
  request.access = 2;
  // The UPDATE has no WHERE, so it's approved up front to get past the confirmation.
  request.approved = true;
  request.origin = RunOrigin{RunOrigin::Kind::Agent, "claude"};
  auto started = run(request);
  ASSERT_TRUE(std::holds_alternative<RunStarted>(started));
  std::lock_guard guard(engine().shell->workspace_mutex);
  // A revision still at 0 shows that starting the run recorded no change in the workspace.
  EXPECT_EQ(engine().shell->workspace.revision, 0u);
}

TEST_F(StartRunTest, TheTimeOutSettingCountsOnlyWhenSetAndNotZero) {
  EXPECT_FALSE(query_timeout_setting(engine()));
  {
    std::lock_guard guard(engine().settings->mutex);
    // A stored zero means no timeout, the same as an unset value, and not a limit of 0 seconds.
    engine().settings->value.editor.query_timeout_secs = 0;
  }
  EXPECT_FALSE(query_timeout_setting(engine()));
  {
    std::lock_guard guard(engine().settings->mutex);
    engine().settings->value.editor.query_timeout_secs = 30;
  }
  EXPECT_EQ(query_timeout_setting(engine()), 30u);
}

}  // namespace
}  // namespace vesk::engine
