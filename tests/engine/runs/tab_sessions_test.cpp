/*
 * Exercises the table that keeps one record per query tab: its database session, transaction
 * state, busy mark and last run. A fake core stands in for the database and writes down which
 * sessions it was asked to close. Records are keyed by connection handle and tab, and carry a
 * generation stamp by which late answers for an earlier session are recognised and ignored. The
 * tests put a record in place, call one operation, and read a copy of the record back. The table's
 * mutex guards each of these accesses.
 */
#include "engine/runs/tab_sessions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/async/task.h"
#include "engine/runs/held_runs.h"
#include "engine/runs/tab_busy_guard.h"
#include "engine/runs/tab_session_table.h"
#include "engine/sessions/open_handles.h"
#include "engine/store/job_registry.h"
#include "engine/support/engine_fixture.h"
#include "engine/tables/table_states.h"
#include "engine/state/shell_state.h"

namespace vesk::engine {
namespace {

using K = core::CoreRequestKind;

// Every test starts with connection "c1" open under handle 3, so the keys {3, tab} used below
// belong to a live handle.
class TabSessionsTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    save_connection(postgres("c1"));
    mark_open("c1", 3);
    insert_open_handle(engine(), 3, postgres("c1"), std::nullopt);
    // A reset closes its session in the background, so the answer may come
    // while the test is being torn down: the list outlives the test.
    core_->respond(K::CloseSqlSession, [closed = closed_](const core::CoreRequest& request) -> test::FakeCore::Reply {
      std::lock_guard guard(closed->mutex);
      closed->sessions.push_back(std::get<core::requests::CloseSqlSession>(request.value).session);
      return core::CoreReply(core::Done{});
    });
  }

  // Replaces the whole record, so a test that changes its local copy has to put it again before
  // the table sees the change.
  TabSession& put(TabKey key, TabSession session) {
    std::lock_guard guard(table().mutex);
    return table().sessions[key] = std::move(session);
  }
  // Returns a copy taken under the lock. It does not follow later changes, so call it again after
  // each operation.
  std::optional<TabSession> get(TabKey key) {
    std::lock_guard guard(table().mutex);
    auto it = table().sessions.find(key);
    return it == table().sessions.end() ? std::nullopt : std::optional(it->second);
  }
  TabSessionTable& table() { return *engine().tab_sessions; }
  std::vector<std::uint64_t> closed_sessions() {
    std::lock_guard guard(closed_->mutex);
    return closed_->sessions;
  }
  // Builds a run with one result of the given number of rows and one change of the given count.
  // The summary is what marks the run as ended.
  SharedRun finished_run(std::uint64_t job, std::size_t rows, std::uint64_t affected) {
    SharedRun run = run_record_new(job, "", "", {}, core::SqlDialect::Postgres);
    std::lock_guard guard(run->control_mutex);
    run->control.outcomes.push_back({.outcome = RowsResult{{}, std::make_shared<const HeldRows>(rows), false}});
    run->control.outcomes.push_back({.outcome = ChangedResult{"UPDATE", affected}});
    run->control.summary = RunEnd{};
    return run;
  }

  // Has its own mutex because the fake core may write from a background task while the test reads.
  struct ClosedSessions {
    std::mutex mutex;
    std::vector<std::uint64_t> sessions;
  };
  std::shared_ptr<ClosedSessions> closed_ = std::make_shared<ClosedSessions>();
};

// A guard clears the busy mark only if the mark still carries the guard's token. Otherwise an old
// run that finishes late would free a tab which a newer run has already taken.
TEST_F(TabSessionsTest, AGuardReleasedAfterANewerTokenKeepsTheNewerMark) {
  TabSession session = new_tab_session(3, table().next_stamp());
  session.busy = BusyMark{.token = 10, .job = std::nullopt};
  put({3, 1}, session);
  { TabBusyGuard old_guard(engine_->tab_sessions, {3, 1}, 9); }
  // The guard with token 9 has gone out of scope, and the mark with token 10 is untouched.
  EXPECT_EQ(get({3, 1})->busy, (BusyMark{10, std::nullopt}));
  TabBusyGuard guard(engine_->tab_sessions, {3, 1}, 10);
  // Releasing by hand clears the mark at once, before the guard's destructor runs.
  release_tab_busy(guard);
  EXPECT_FALSE(get({3, 1})->busy);
}

// A mark without a job counts as busy, which covers the time between taking the tab and starting
// the job. Once a job is named, the mark lasts only as long as that job is listed.
TEST_F(TabSessionsTest, ABusyMarkCountsOnlyWhileItsJobIsListed) {
  EXPECT_FALSE(tab_is_busy(engine(), 3, 1));
  JobHandle job = engine().jobs->start(JobKind{}, JobScope{.conn = 3, .tab = 1});
  TabSession session = new_tab_session(3, table().next_stamp());
  session.busy = BusyMark{.token = 1, .job = std::nullopt};
  put({3, 1}, session);
  EXPECT_TRUE(tab_is_busy(engine(), 3, 1));  // no job yet: busy
  session.busy->job = job.id();
  put({3, 1}, session);
  EXPECT_TRUE(tab_is_busy(engine(), 3, 1));
  engine().jobs->post(job.id(), JobOutcome::completed());
  // The record still carries its mark here; the tab is free because posting the outcome took the
  // job off the list.
  EXPECT_FALSE(tab_is_busy(engine(), 3, 1));
}

TEST_F(TabSessionsTest, AnOpenedSessionIsRecordedOnlyUnderItsGenerationAndOnlyOnce) {
  const std::uint64_t generation = table().next_stamp();
  put({3, 1}, new_tab_session(3, generation));
  // Refused for a generation that is not the record's, and on the next line for a tab that has no
  // record.
  EXPECT_FALSE(mark_session_opened(engine(), 3, 1, generation + 1, 77, 3, false));
  EXPECT_FALSE(mark_session_opened(engine(), 3, 2, generation, 77, 3, false));
  EXPECT_TRUE(mark_session_opened(engine(), 3, 1, generation, 77, 8, true));
  EXPECT_EQ(get({3, 1})->session, 77u);
  EXPECT_EQ(get({3, 1})->session_connection, 8u);
  // A tab holds one session: a second one opened meanwhile is the caller's to close.
  EXPECT_FALSE(mark_session_opened(engine(), 3, 1, generation, 78, 8, true));
  EXPECT_EQ(get({3, 1})->session, 77u);
  EXPECT_EQ(tab_transaction_state(engine(), 3, 1), (TabTransaction{TransactionState::Idle, true, 0, std::nullopt}));
  // A tab without a record reads as the default state instead of failing.
  EXPECT_EQ(tab_transaction_state(engine(), 3, 9), TabTransaction{});
}

// A session stays only if it belongs to the wanted connection and its read-only flag fits the
// mode. Closing under an open or failed transaction loses work, so the tab turns Closed and gets a
// notice; an idle tab stays Idle without one.
TEST_F(TabSessionsTest, ClosingASessionKeepsOnlyWhatSuits) {
  struct Case {
    TransactionState before;
    bool read_only;
    std::uint64_t session_connection;
    SessionMode mode;
    bool closes;
    TransactionState after;
  };
  const std::vector<Case> cases = {
      {TransactionState::Failed, false, 3, SessionMode::ReadOnly, true, TransactionState::Closed},
      {TransactionState::Open, false, 8, SessionMode::Writable, true, TransactionState::Closed},
      {TransactionState::Idle, true, 3, SessionMode::Writable, true, TransactionState::Idle},
      {TransactionState::Open, false, 3, SessionMode::Writable, false, TransactionState::Open},
      {TransactionState::Idle, true, 3, SessionMode::ReadOnly, false, TransactionState::Idle},
      {TransactionState::Idle, true, 3, SessionMode::Any, true, TransactionState::Idle},
  };
  std::uint64_t session_id = 100;
  std::size_t closes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(session_id);
    TabSession session = new_tab_session(3, table().next_stamp());
    session.session = ++session_id;
    session.read_only = c.read_only;
    session.session_connection = c.session_connection;
    session.transaction = c.before;
    session.pending_statements = 4;
    const std::uint64_t generation = session.generation;
    put({3, 1}, session);
    close_tab_session(engine_, 3, 1, 3, c.mode, false);
    auto after = *get({3, 1});
    EXPECT_EQ(after.transaction, c.after);
    EXPECT_EQ(after.session.has_value(), !c.closes);
    // A close gives the record a new stamp, so answers meant for the old session no longer match.
    // A session that stays keeps its stamp.
    EXPECT_EQ(after.generation != generation, c.closes);
    EXPECT_EQ(after.notice.has_value(), c.after == TransactionState::Closed);
    if (c.closes) {
      // The close request is sent in the background, and the fake core counts requests over the
      // whole test. The expected total therefore grows by one per closing case, from 1 to 4.
      runtime_.block_on(core_->wait_for_requests(++closes));
      EXPECT_EQ(closed_sessions().back(), session_id);
      EXPECT_EQ(after.pending_statements, 0u);
    }
  }
}

// The return value tells the caller to refresh the catalog. A catalog change inside a transaction
// is remembered and reported when the transaction ends, not while it is open.
TEST_F(TabSessionsTest, TheCatalogFlagIsReportedOnceWhenItsTransactionEnds) {
  const std::uint64_t generation = table().next_stamp();
  TabSession session = new_tab_session(3, generation);
  session.session = 5;
  put({3, 1}, session);
  EXPECT_FALSE(set_tab_transaction(engine_, 3, 1, generation, TransactionState::Open, 1, true));
  // Passing false does not wipe the flag set by the call before; the Idle call below still reports
  // it.
  EXPECT_FALSE(set_tab_transaction(engine_, 3, 1, generation, TransactionState::Open, 2, false));
  // The stamp is wrong, so this call must neither end the transaction nor use up the flag.
  EXPECT_FALSE(set_tab_transaction(engine_, 3, 1, generation + 1, TransactionState::Idle, 0, false));
  EXPECT_TRUE(set_tab_transaction(engine_, 3, 1, generation, TransactionState::Idle, 0, false));
  // The flag was used up by the previous call, so a second Idle reports nothing.
  EXPECT_FALSE(set_tab_transaction(engine_, 3, 1, generation, TransactionState::Idle, 0, false));
  // Moving to Closed also takes the session out of the record and sends session 5 to be closed.
  EXPECT_FALSE(set_tab_transaction(engine_, 3, 1, generation, TransactionState::Closed, 0, false));
  EXPECT_FALSE(get({3, 1})->session);
  runtime_.block_on(core_->wait_for_requests(1));
  EXPECT_EQ(closed_sessions(), std::vector<std::uint64_t>{5});
}

TEST_F(TabSessionsTest, ResettingATabDropsItsRecordRunSessionAndJobs) {
  // Resetting a tab that has no record and no jobs is harmless and returns the empty result.
  EXPECT_EQ(reset_tab_session(engine_, 3, 1), TabSessionReset{});

  JobHandle job = engine().jobs->start(JobKind{}, JobScope{.conn = 3, .tab = 1});
  hold_run(engine(), finished_run(41, 1, 0));
  // The middle number is the run. "1:410:1" begins with the same characters as run 41's name and
  // must survive, which a plain prefix match would not allow. "2:41:2" goes although its first
  // number differs.
  for (const char* name : {"1:41:0", "1:410:1", "2:41:2"}) {
    table_state_get_or_open(*engine().tables, 3, result_pseudo_schema, name);
  }
  TabSession session = new_tab_session(3, table().next_stamp());
  session.session = 6;
  session.transaction = TransactionState::Failed;
  session.last_run = 41;
  put({3, 1}, session);
  // The 1 agrees with the single job started on this tab above.
  EXPECT_EQ(reset_tab_session(engine_, 3, 1), (TabSessionReset{1, true, true}));
  EXPECT_FALSE(get({3, 1}));
  EXPECT_FALSE(find_held_run(engine(), 41));
  const std::vector<TableKey> left = engine().tables->result_keys();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "1:410:1");
  EXPECT_TRUE(job_cancel_requested(job));
  EXPECT_EQ(jobs_snapshot(*engine().jobs).size(), 1u);  // cancelled, still listed until its owner ends it
}

// A new run on the tab drops the last one: its rows are freed on the
// blocking pool, not by the task that starts the new run; off the runtime
// they go at once.
TEST_F(TabSessionsTest, ADroppedRunsRowsAreFreedOffTheRuntimesWorkers) {
  // Notes the thread on which the rows were deleted; empty until that happens.
  struct Freed {
    std::mutex mutex;
    std::optional<std::thread::id> on;
  };
  auto freed = std::make_shared<Freed>();
  auto hold = [&](std::uint64_t job) {
    SharedRun run = run_record_new(job, "", "", {}, core::SqlDialect::Postgres);
    // A custom deleter is the only way to see where the last reference is dropped. It shares
    // ownership of the note, so it can run later on another thread.
    auto rows = std::shared_ptr<const HeldRows>(new HeldRows(1'000), [freed](const HeldRows* held) {
      std::lock_guard guard(freed->mutex);
      freed->on = std::this_thread::get_id();
      delete held;
    });
    run->control.outcomes.push_back({.outcome = RowsResult{{}, std::move(rows), false}});
    // When the lambda returns, its own references are gone and the engine holds the last one, so
    // dropping the run frees the rows.
    hold_run(engine(), run);
  };
  auto freed_on = [&] {
    std::lock_guard guard(freed->mutex);
    // Reading also clears the note, so the second half of the test cannot see the thread from the
    // first.
    return std::exchange(freed->on, std::nullopt);
  };

  hold(51);
  // The lambda has a name because its coroutine reads the captured this through the lambda object,
  // which must live until block_on returns.
  auto drop_on_worker = [this]() -> base::Async<std::thread::id> {
    drop_tab_run(engine(), 51);
    co_return std::this_thread::get_id();
  };
  const std::thread::id worker = runtime_.block_on(drop_on_worker());
  EXPECT_FALSE(find_held_run(engine(), 51));
  std::optional<std::thread::id> on;
  // The rows are freed on another thread at some later moment, so poll for up to 500 times 10 ms,
  // about five seconds.
  for (int i = 0; i < 500 && !(on = freed_on()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(on);
  EXPECT_NE(*on, worker);

  hold(52);
  drop_tab_run(engine(), 52);
  // No waiting here: outside the runtime the rows are already freed when drop_tab_run returns.
  EXPECT_EQ(freed_on(), std::this_thread::get_id());
}

// When a connection is opened again under a new handle, its tabs' records are still stored under
// the old one. The connection key, not the handle, decides who may take such a record over.
TEST_F(TabSessionsTest, AnOrphanedRecordMovesToTheTabsNewHandle) {
  TabSession orphan = new_tab_session(2, table().next_stamp());
  orphan.orphaned = true;
  orphan.connection_key = "c1";
  orphan.transaction = TransactionState::Closed;
  orphan.notice = std::string(closed_session_notice);
  orphan.param_values = {{":a", "1"}};
  put({2, 1}, orphan);
  TabSession other = orphan;
  other.connection_key = "c2";
  put({2, 4}, other);

  EXPECT_FALSE(ensure_tab_entry(engine(), 3, 4));  // another connection's record stays
  // Handle 3 was opened for "c1" in SetUp, which matches the record under handle 2, so the record
  // moves to the new key and the old entry disappears.
  EXPECT_EQ(ensure_tab_entry(engine(), 3, 1), (TabKey{3, 1}));
  auto moved = get({3, 1});
  ASSERT_TRUE(moved);
  EXPECT_FALSE(get({2, 1}));
  EXPECT_FALSE(moved->orphaned);
  EXPECT_EQ(moved->transaction, TransactionState::Closed);
  EXPECT_EQ(moved->notice, std::string(closed_session_notice));
  EXPECT_EQ(moved->param_values.at(":a"), "1");
  // The move stamps the record anew, so an answer still on its way for the old handle cannot
  // change it.
  EXPECT_NE(moved->generation, orphan.generation);
  // A handle that is not open finds the orphan where it stands.
  EXPECT_EQ(ensure_tab_entry(engine(), 99, 4), (TabKey{2, 4}));
}

TEST_F(TabSessionsTest, PublishedMarksFollowTheRecord) {
  add_query_tab(1, "c1");
  // Copies the workspace under its lock, so the checks look at one consistent state.
  auto marks = [this] {
    std::lock_guard guard(engine().shell->workspace_mutex);
    return engine().shell->workspace;
  };
  publish_tab_state(engine_, 3, 1);
  // The tab exists in the workspace but has no record yet, and publishing it leaves no marks.
  EXPECT_TRUE(marks().running.empty());
  EXPECT_TRUE(marks().last_runs.empty());

  SharedRun run = finished_run(50, 10'000, 5);
  hold_run(engine(), run);
  TabSession session = new_tab_session(3, table().next_stamp());
  session.last_run = 50;
  session.busy = BusyMark{.token = 1, .job = std::nullopt};
  session.transaction = TransactionState::Failed;
  put({3, 1}, session);
  publish_tab_state(engine_, 3, 1);
  EXPECT_EQ(marks().running, std::set<std::uint64_t>{1});
  // A failed transaction counts as one too, since it still has to be rolled back.
  EXPECT_EQ(marks().in_transaction, std::set<std::uint64_t>{1});
  // Run 50 has ended, but its summary is held back while the tab is busy.
  EXPECT_TRUE(marks().last_runs.empty());

  session.busy.reset();
  put({3, 1}, session);
  publish_tab_state(engine_, 3, 1);
  EXPECT_TRUE(marks().running.empty());
  // Rows returned and rows changed are added up: 10,000 + 5 = 10,005.
  EXPECT_EQ(marks().last_runs.at(1), (LastRun{10'005, run->started_at_ms}));
  EXPECT_EQ(tab_session_results(engine(), 3, 1), 50u);
}

}  // namespace
}  // namespace vesk::engine
