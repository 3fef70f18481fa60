/*
 * Checks how an open handle's record decides whether writes may go through, what callers are told
 * about it, and when an unlocked read-only handle locks again. Tests insert a handle, set its lock
 * state directly in the record, and then call the engine functions or let the relock timer run.
 * Time comes from a clock the tests advance by hand, so a timer must be seen sleeping before the
 * clock moves. Closes are observed as requests reaching the test core, and access changes through
 * a subscription on the tables object.
 */
#include "engine/sessions/open_handles.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/async/timeout.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/state/work_in_flight.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

using namespace std::chrono_literals;

class OpenHandlesTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // The steps of 10, 5, 6 and 4 minutes in the timer tests are measured against this interval.
    engine().sessions->store_relock_interval(10min);
  }

  // Applies `change` to the handle's record under the handle lock.
  template <class F>
  void with_record(std::uint64_t handle, F change) {
    auto& table = engine().sessions->handles();
    std::lock_guard guard(table.mutex);
    change(table.records.at(handle));
  }

  // What an unlock leaves: a new generation, writes through `writable`.
  void unlock(std::uint64_t handle, std::uint64_t writable) {
    with_record(handle, [writable](OpenHandle& r) {
      // A timer belongs to the generation it was armed under, so raising the number makes a timer
      // from an earlier unlock stale.
      ++r.relock_generation;
      r.lock.value = EditingLock::Unlocked{writable};
    });
  }

  // Sharing the task's core lets a test wait for a timer's end even after the record has dropped
  // or replaced it. The result is null when no timer is armed.
  std::shared_ptr<base::detail::TaskCore> timer_of(std::uint64_t handle) {
    std::shared_ptr<base::detail::TaskCore> task;
    with_record(handle, [&task](OpenHandle& r) {
      if (r.relock_timer) task = r.relock_timer->core();
    });
    return task;
  }

  // Waits (bounded) for a task to end.
  bool ended(const std::shared_ptr<base::detail::TaskCore>& task) {
    auto waited = runtime_.block_on(base::with_timeout(10s, task->wait_finished()));
    return waited.has_value();
  }

  // Looks at the lock itself, because editing_allowed is also empty for a lost handle and gives a
  // handle for a writable one whatever its lock holds.
  bool is_unlocked(std::uint64_t handle) {
    bool unlocked = false;
    with_record(handle, [&unlocked](OpenHandle& r) { unlocked = r.lock.if_unlocked() != nullptr; });
    return unlocked;
  }

  void open_handle(std::uint64_t handle, bool read_only, std::string id = "c") {
    insert_open_handle(engine(), handle, postgres(std::move(id), read_only), std::nullopt);
  }
};

TEST_F(OpenHandlesTest, EachLockStateDecidesWritesAndTheSessionInfo) {
  // `allowed` is the handle that writes go through: the handle's own number, 1, when the
  // connection is writable, the separate writable connection, 9, when a read-only one is unlocked,
  // and empty when writing is refused.
  struct Case {
    const char* what;
    bool read_only;
    EditingLock lock;
    bool lost;
    std::optional<std::uint64_t> allowed;
    EditingAccess access;
    std::optional<std::string> detail;
  };
  const std::vector<Case> cases = {
      {"writable, whatever the lock holds", false, EditingLock{EditingLock::Unlocked{9}}, false, 1, EditingAccess::Writable, std::nullopt},
      {"writable, locked", false, EditingLock{}, false, 1, EditingAccess::Writable, std::nullopt},
      {"read only, just opened", true, EditingLock{}, false, std::nullopt, EditingAccess::Locked, std::nullopt},
      {"read only, unlocking", true, EditingLock{EditingLock::Unlocking{}}, false, std::nullopt, EditingAccess::Locked, std::nullopt},
      {"read only, unlocked", true, EditingLock{EditingLock::Unlocked{9}}, false, 9, EditingAccess::Writable, std::nullopt},
      {"read only, unlock failed", true,
       EditingLock{EditingLock::UnlockFailed{core::VeskError(core::ErrorKind::Auth, "password refused")}}, false,
       std::nullopt, EditingAccess::Locked, "password refused"},
      {"lost while unlocked", true, EditingLock{EditingLock::Unlocked{9}}, true, std::nullopt, EditingAccess::Unavailable,
       "The connection to the database was lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Inserting handle 1 again for each case starts from a record with that case's read_only flag;
    // lock and lost are then set by hand, so no real unlock or loss has to be played through.
    open_handle(1, c.read_only);
    with_record(1, [&c](OpenHandle& r) {
      r.lock = c.lock;
      r.lost = c.lost;
    });
    EXPECT_EQ(editing_allowed(engine(), 1), c.allowed);
    EXPECT_EQ(editing_lock_state(engine(), 1), c.access);
    const SessionInfo info = open_session_info(engine(), 1);
    EXPECT_EQ(info.access, c.access);
    EXPECT_EQ(info.detail, c.detail);
    EXPECT_EQ(info.read_only, c.read_only);
    EXPECT_EQ(info.environment, "dev");
  }
  // Handle 2 was never inserted, so the answer comes from the missing-record path: no environment,
  // Unavailable access and no writable handle, with no error raised.
  EXPECT_EQ(open_session_info(engine(), 2),
            (SessionInfo{"", "That connection is closed", EditingAccess::Unavailable, false}));
  EXPECT_FALSE(editing_allowed(engine(), 2));
  EXPECT_EQ(editing_lock_state(engine(), 2), EditingAccess::Unavailable);
}

TEST_F(OpenHandlesTest, HandlesAreListedInOrderPerConnection) {
  open_handle(7, false, "b");
  open_handle(3, false, "a");
  open_handle(5, false, "a");
  EXPECT_EQ(handles_of_connection(engine(), "a"), (std::vector<std::uint64_t>{3, 5}));
  EXPECT_TRUE(handles_of_connection(engine(), "A").empty());
  EXPECT_EQ(list_open_handles(engine()).front(), (std::pair<std::uint64_t, std::string>{3, "a"}));
  EXPECT_EQ(list_open_handles(engine()).size(), 3u);
}

TEST_F(OpenHandlesTest, ALossOnAnOlderHandleLeavesTheNewerSessionAlone) {
  auto& sessions = *engine().sessions;
  const auto g = std::get<std::uint64_t>(sessions.begin_connecting("c"));
  // The registry has to name 8 as the open handle first, since a loss counts for the connection
  // only when it is reported on that handle.
  ASSERT_TRUE(sessions.finish_attempt("c", g, ConnectionState{ConnectionState::Open{8, {}, {}}}));
  open_handle(4, true);
  open_handle(8, true);
  unlock(8, 20);
  // Subscribing after the setup keeps the list checked at the end to the changes caused by the
  // loss reports.
  auto changes = engine().tables->subscribe();

  // Handle 4 belongs to the same connection but is not its open handle, so the report is refused
  // and session 8 keeps both its state and its unlock.
  EXPECT_FALSE(mark_connection_lost(engine(), "c", 4, core::VeskError(core::ErrorKind::Lost, "old")));
  EXPECT_EQ(sessions.connection_state("c").if_open()->handle, 8u);
  EXPECT_TRUE(is_unlocked(8));

  EXPECT_TRUE(mark_connection_lost(engine(), "c", 8, core::VeskError(core::ErrorKind::Lost, "cut")));
  EXPECT_EQ(sessions.connection_state("c"),
            (ConnectionState{ConnectionState::Lost{core::VeskError(core::ErrorKind::Lost, "cut")}}));
  const SessionInfo info = open_session_info(engine(), 8);
  EXPECT_EQ(info.access, EditingAccess::Unavailable);
  EXPECT_TRUE(info.read_only);
  EXPECT_EQ(editing_allowed(engine(), 8), std::nullopt);
  // The writable connection and the lost one are both closed in the core.
  runtime_.block_on(core_->wait_for_requests(2));
  EXPECT_EQ(core_->closed(), (std::vector<std::uint64_t>{20, 8}));
  // Relocked (writable, then locked) and lost: the access changed twice.
  std::vector<EditingAccess> published;
  while (auto change = changes.try_recv()) published.push_back(std::get<HandleAccessChange>(**change).access.access);
  EXPECT_EQ(published, (std::vector<EditingAccess>{EditingAccess::Locked, EditingAccess::Unavailable}));
}

TEST_F(OpenHandlesTest, TheRelockTimerLocksAfterTheIntervalAndClosesTheWritableConnection) {
  open_handle(1, true);
  unlock(1, 30);
  rearm_relock_timer(engine_, 1);
  // The timer must be asleep before the clock moves. If the clock advanced first, the sleep would
  // start from the later time and still have ten minutes to run.
  runtime_.block_on(clock_->wait_for_sleeps(1));
  clock_->advance(10min);
  runtime_.block_on(core_->wait_for_requests(1));
  EXPECT_EQ(core_->closed(), std::vector<std::uint64_t>{30});
  EXPECT_FALSE(is_unlocked(1));
  EXPECT_EQ(editing_allowed(engine(), 1), std::nullopt);
}

TEST_F(OpenHandlesTest, AStaleRelockTimerDoesNothing) {
  open_handle(1, true);
  unlock(1, 30);
  rearm_relock_timer(engine_, 1);
  auto timer = timer_of(1);
  ASSERT_TRUE(timer);
  runtime_.block_on(clock_->wait_for_sleeps(1));
  // Relocked and unlocked again meanwhile, its task left running.
  with_record(1, [](OpenHandle& r) { r.relock_timer.reset(); });
  unlock(1, 31);
  clock_->advance(10min);
  // The wait matters: without it the checks below could pass merely because the timer had not run
  // yet.
  ASSERT_TRUE(ended(timer));
  EXPECT_TRUE(is_unlocked(1));
  EXPECT_TRUE(core_->closed().empty());
}

TEST_F(OpenHandlesTest, RearmingStopsTheTimerItReplaces) {
  open_handle(1, true);
  unlock(1, 30);
  rearm_relock_timer(engine_, 1);
  auto first = timer_of(1);
  runtime_.block_on(clock_->wait_for_sleeps(1));
  // The first timer is due at minute 10 and its replacement, armed at minute 5, at minute 15. The
  // steps after the rearm reach minute 11, when the handle must still be unlocked, and then minute
  // 15, when it locks.
  clock_->advance(5min);
  rearm_relock_timer(engine_, 1);
  // Both carry the same generation: only stopping the first keeps it from
  // relocking five minutes early.
  ASSERT_TRUE(ended(first));
  // The sleep count is cumulative, so 2 means the first timer's sleep plus the replacement's.
  runtime_.block_on(clock_->wait_for_sleeps(2));
  clock_->advance(6min);
  EXPECT_TRUE(is_unlocked(1));
  clock_->advance(4min);
  runtime_.block_on(core_->wait_for_requests(1));
  EXPECT_FALSE(is_unlocked(1));
}

TEST_F(OpenHandlesTest, ATimerFiringWhileWorkOfTheHandleRunsRearms) {
  struct Busy {
    const char* what;
    std::function<void(EngineState&, bool)> set;
  };
  const std::vector<Busy> kinds = {
      {"a table saving",
       [](EngineState& e, bool on) { e.tables->set_saving(1, TableKey{"public", "t"}, on); }},
      {"a write applying",
       [](EngineState& e, bool on) { on ? e.work->begin_applying(1) : e.work->end_applying(1); }},
  };
  // Sleeps are counted across the whole test, so the first kind of work waits for sleeps 1 and 2
  // and the second for 3 and 4. Resetting this per case would make the second case's waits return
  // at once.
  int sleeps = 0;
  for (const Busy& busy : kinds) {
    SCOPED_TRACE(busy.what);
    open_handle(1, true);
    unlock(1, 30);
    busy.set(engine(), true);
    rearm_relock_timer(engine_, 1);
    runtime_.block_on(clock_->wait_for_sleeps(++sleeps));
    clock_->advance(10min);
    // The re-armed timer's sleep shows the first one saw the work.
    runtime_.block_on(clock_->wait_for_sleeps(++sleeps));
    EXPECT_TRUE(is_unlocked(1));
    busy.set(engine(), false);
    // The earlier case's requests are still in the core's list, so the wait is for one more than
    // the count taken just before the clock moves.
    const std::size_t requests = core_->kinds().size();
    clock_->advance(10min);
    runtime_.block_on(core_->wait_for_requests(requests + 1));
    EXPECT_FALSE(is_unlocked(1));
  }
  EXPECT_EQ(core_->closed(), (std::vector<std::uint64_t>{30, 30}));
}

TEST_F(OpenHandlesTest, NoIntervalArmsNoTimer) {
  engine().sessions->store_relock_interval(std::nullopt);
  open_handle(1, true);
  unlock(1, 30);
  rearm_relock_timer(engine_, 1);
  EXPECT_FALSE(timer_of(1));
  // A writable handle has no lock to time.
  engine().sessions->store_relock_interval(1min);
  open_handle(2, false);
  unlock(2, 31);
  rearm_relock_timer(engine_, 2);
  EXPECT_FALSE(timer_of(2));
}

TEST_F(OpenHandlesTest, EnvironmentChangesAreRecordedAndPublished) {
  open_handle(1, true);
  auto changes = engine().tables->subscribe();
  set_handle_env(engine(), 1, Environment::Prod);
  auto session = open_session_database(engine(), 1);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->environment, Environment::Prod);
  auto change = changes.try_recv();
  ASSERT_TRUE(change && change->has_value());
  EXPECT_EQ(std::get<HandleAccessChange>(**change).access.environment, "prod");
  // Clearing the environment leaves the record's value empty while the session info still says
  // "dev", so that word is a fallback chosen when reporting and is not stored.
  set_handle_env(engine(), 1, std::nullopt);
  EXPECT_EQ(open_session_info(engine(), 1).environment, "dev");
  EXPECT_FALSE(open_session_database(engine(), 1)->environment);
}

}  // namespace
}  // namespace vesk::engine
