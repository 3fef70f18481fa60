/*
 * Checks that tab sessions are closed, kept or dropped when the handle they belong to is relocked,
 * lost or changes access, or when their owner is closed. Tests put records straight into the
 * shared session table, change the handle's state, then run a refresh, the watcher or a close, and
 * compare the records left with the sessions the fake core was asked to close. Those closes arrive
 * later than the call that caused them, so a test waits for the expected number of requests before
 * it compares. Handles and sessions have separate mutexes, each held only for direct access.
 */
#include "engine/sessions/tab_session_watcher.h"

#include <gtest/gtest.h>

#include "base/async/task.h"
#include "engine/runs/held_runs.h"
#include "engine/runs/tab_session_table.h"
#include "engine/runs/tab_sessions.h"
#include "engine/sessions/open_handles.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

using K = core::CoreRequestKind;

class TabSessionWatcherTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // Runs when the core handles a request, so the list it fills has its own mutex and is read
    // through closed().
    core_->respond(K::CloseSqlSession, [this](const core::CoreRequest& request) -> test::FakeCore::Reply {
      std::lock_guard guard(closed_mutex_);
      closed_.push_back(std::get<core::requests::CloseSqlSession>(request.value).session);
      return core::CoreReply(core::Done{});
    });
  }
  // An open handle is known in three places: the saved connection, the connection state and the
  // handle record. All three must agree before a refresh can judge a session.
  void open_handle(std::string id, std::uint64_t handle, bool read_only = false) {
    save_connection(postgres(id, read_only));
    mark_open(id, handle);
    insert_open_handle(engine(), handle, postgres(id, read_only), std::nullopt);
  }
  // Removes the handle record only. The connection state still says open until mark_open_lost is
  // called.
  void forget_handle(std::uint64_t handle) {
    std::lock_guard guard(engine().sessions->handles().mutex);
    engine().sessions->handles().records.erase(handle);
  }
  TabSession session_on(std::uint64_t conn, std::uint64_t session, std::string key = "c1") {
    TabSession record = new_tab_session(conn, engine().tab_sessions->next_stamp());
    record.session = session;
    // By default the session was opened on the handle itself. Tests overwrite this when it was
    // opened on the second, writable connection of an unlocked handle.
    record.session_connection = conn;
    record.connection_key = std::move(key);
    return record;
  }
  void put(TabKey key, TabSession session) {
    std::lock_guard guard(engine().tab_sessions->mutex);
    engine().tab_sessions->sessions[key] = std::move(session);
  }
  // Returns a copy, so the caller can look at it after the lock is gone. It is empty when the key
  // has no record.
  std::optional<TabSession> get(TabKey key) {
    std::lock_guard guard(engine().tab_sessions->mutex);
    auto it = engine().tab_sessions->sessions.find(key);
    return it == engine().tab_sessions->sessions.end() ? std::nullopt : std::optional(it->second);
  }
  std::vector<std::uint64_t> closed() {
    std::lock_guard guard(closed_mutex_);
    return closed_;
  }

  std::mutex closed_mutex_;
  std::vector<std::uint64_t> closed_;
};

TEST_F(TabSessionWatcherTest, ARelockClosesSessionsOpenedWhileUnlockedUnlessTheirTabIsBusy) {
  open_handle("c1", 3, true);
  {
    std::lock_guard guard(engine().sessions->handles().mutex);
    // Handle 3 is read-only, and its unlocked state names 8 as the connection that takes edits.
    // Both sessions below are opened on 8.
    engine().sessions->handles().records[3].lock.value = EditingLock::Unlocked{8};
  }
  TabSession idle = session_on(3, 31);
  idle.session_connection = 8;
  put({3, 1}, idle);
  TabSession busy = session_on(3, 32);
  busy.session_connection = 8;
  busy.busy = BusyMark{.token = 1, .job = std::nullopt};
  put({3, 2}, busy);
  refresh_tab_sessions(engine_, 3);  // still unlocked: both suit
  EXPECT_TRUE(get({3, 1})->session);

  {
    std::lock_guard guard(engine().sessions->handles().mutex);
    engine().sessions->handles().records[3].lock.value = EditingLock::Locked{};
  }
  refresh_tab_sessions(engine_, 3);
  // The idle tab loses its session but keeps its record. The busy one keeps session 32, though the
  // lock no longer names connection 8.
  EXPECT_FALSE(get({3, 1})->session);
  EXPECT_EQ(get({3, 2})->session, 32u);
  runtime_.block_on(core_->wait_for_requests(1));
  EXPECT_EQ(closed(), std::vector<std::uint64_t>{31});
}

TEST_F(TabSessionWatcherTest, ALostHandleLeavesTheNoticeWhereWorkWasOpenAndDropsIdleSessions) {
  open_handle("c1", 3);
  TabSession open = session_on(3, 41);
  open.transaction = TransactionState::Open;
  put({3, 1}, open);
  put({3, 2}, session_on(3, 42));
  // A run without a summary counts as still running. Run 78 below gets one, which makes it an
  // ended run.
  SharedRun running = run_record_new(77, "", "", {}, core::SqlDialect::Postgres);
  hold_run(engine(), running);
  TabSession with_run = session_on(3, 43);
  with_run.last_run = 77;
  with_run.busy = BusyMark{.token = 5, .job = std::nullopt};
  put({3, 3}, with_run);
  SharedRun ended = run_record_new(78, "", "", {}, core::SqlDialect::Postgres);
  ended->control.summary = RunEnd{};
  hold_run(engine(), ended);
  TabSession with_ended = session_on(3, 44);
  with_ended.last_run = 78;
  put({3, 4}, with_ended);

  forget_handle(3);
  // The refresh is to see a lost connection, so the state is marked lost as well as the handle
  // record being erased.
  ASSERT_TRUE(
      engine().sessions->mark_open_lost("c1", 3, core::VeskError::other("The connection to the database was lost")));
  refresh_tab_sessions(engine_, 3);

  // The open transaction was lost with the session, so the record stays as an orphan that carries
  // the notice.
  auto kept = get({3, 1});
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->orphaned);
  EXPECT_FALSE(kept->session);
  EXPECT_EQ(kept->transaction, TransactionState::Closed);
  EXPECT_EQ(kept->notice, std::string(closed_session_notice));
  // Tab 2 had no open work and no run, so nothing is left to tell and its record goes.
  EXPECT_FALSE(get({3, 2}));
  auto still_running = get({3, 3});
  ASSERT_TRUE(still_running);
  EXPECT_TRUE(still_running->orphaned);
  // The run outlives the handle: its record is kept and run 77 can still be found, but the busy
  // mark is cleared. No transaction was open, so there is no notice.
  EXPECT_FALSE(still_running->busy);
  EXPECT_EQ(still_running->transaction, TransactionState::Idle);
  EXPECT_FALSE(still_running->notice);
  EXPECT_TRUE(find_held_run(engine(), 77));
  // The run had ended, so both the record and the held run are dropped.
  EXPECT_FALSE(get({3, 4}));
  EXPECT_FALSE(find_held_run(engine(), 78));
  runtime_.block_on(core_->wait_for_requests(4));
  EXPECT_EQ(closed(), (std::vector<std::uint64_t>{41, 42, 43, 44}));

  // The tab's next operation on a new handle of the same key takes the record over.
  open_handle("c1", 5);
  EXPECT_EQ(ensure_tab_entry(engine(), 5, 1), (TabKey{5, 1}));
  EXPECT_EQ(get({5, 1})->notice, std::string(closed_session_notice));
}

TEST_F(TabSessionWatcherTest, ALaggingWatcherRefreshesEveryHandleInAscendingOrder) {
  // Neither handle 9 nor 4 has an open handle behind it, so refreshing them must close their
  // sessions. They are put in descending order to show that the closes do not follow insertion.
  put({9, 1}, session_on(9, 90));
  put({4, 1}, session_on(4, 40));
  auto changes = engine().tables->subscribe();
  // Ten more changes than the channel holds, published before the watcher starts reading, make it
  // miss some. They all name handle 1, so closes on 4 and 9 can only come from a refresh of every
  // handle.
  for (std::size_t i = 0; i < TableStates::change_capacity + 10; ++i) {
    engine().tables->publish(TableChange{.handle = 1, .table = {"public", "t"}});
  }
  // The watcher would otherwise go on waiting for changes; dropping the wrapper at the end of the
  // test aborts it.
  auto watcher = base::AbortOnDrop<void>(
      base::spawn(runtime_.executor(), run_tab_session_watcher(engine_, engine_->tab_sessions, std::move(changes))));
  runtime_.block_on(core_->wait_for_requests(2));
  EXPECT_EQ(closed(), (std::vector<std::uint64_t>{40, 90}));
}

TEST_F(TabSessionWatcherTest, AnAccessChangeReachesTheStartedWatcherOnce) {
  open_handle("c1", 3);
  TabSession read_only = session_on(3, 51);
  // The handle is writable but the session was opened read-only, so it no longer suits once access
  // is looked at again.
  read_only.read_only = true;
  put({3, 1}, read_only);
  ensure_tab_session_watcher(engine_);
  // Asking twice must not lead to a second close; the list below holds 51 once. Both calls come
  // before the publish, so the change finds a watcher.
  ensure_tab_session_watcher(engine_);
  engine().tables->publish(HandleAccessChange{.handle = 3, .access = {}});
  runtime_.block_on(core_->wait_for_requests(1));
  EXPECT_EQ(closed(), std::vector<std::uint64_t>{51});
}

TEST_F(TabSessionWatcherTest, ClosingAnOwnersSessionsResetsItOnEveryHandle) {
  put({3, 7}, session_on(3, 61));
  put({4, 7}, session_on(4, 62));
  put({4, 8}, session_on(4, 63));
  // The 7 is the second half of the key, the owner, and not a handle: it matches {3, 7} and {4, 7}
  // and leaves {4, 8} alone.
  close_sessions_on_connection(engine_, 7);
  EXPECT_FALSE(get({3, 7}));
  EXPECT_FALSE(get({4, 7}));
  EXPECT_TRUE(get({4, 8}));
  runtime_.block_on(core_->wait_for_requests(2));
  EXPECT_EQ(closed(), (std::vector<std::uint64_t>{61, 62}));
}

}  // namespace
}  // namespace vesk::engine
