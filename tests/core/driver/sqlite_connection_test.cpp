// The SQLite connection on the blocking pool: queries with parameters, a
// statement interrupted through its flag, a given-up call that the caller
// does not wait for, and pooled connections that lose their interrupt check.

#include "core/driver/sqlite_connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <mutex>

#include "core/cancel/run_cancelable.h"
#include "core/error/db_error_mapping.h"
#include "core/timeout/timed_query.h"
#include "support/driver_test_support.h"
#include "support/temp_dir.h"
#include "support/test_cancel_targets.h"

namespace vesk::core {
namespace {

using namespace std::chrono_literals;
using test::run;

// Counts for ever: only an interrupt ends it.
constexpr const char* endless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

// GoogleTest builds a new fixture for each test, so every test starts with its own database file
// holding one empty table t.
class SqliteConnectionTest : public ::testing::Test {
 protected:
  SqliteConnectOptions options() const {
    SqliteConnectOptions out;
    out.path = (dir_.path() / "test.db").string();
    return out;
  }
  void SetUp() override {
    SqliteConnectOptions create = options();
    // Only this open may create the file. options() leaves the flag at its default, and the test
    // with the absent file relies on that default to be refused.
    create.create_if_missing = true;
    auto conn = run(SqliteConnection::open(create));
    ASSERT_TRUE(conn) << conn.error().display;
    ASSERT_TRUE(run(conn->execute("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, data BLOB)")));
  }
  std::shared_ptr<Pool<SqliteConnection>> pool() const {
    // The options are copied into the factory, so the pool can open further connections without
    // referring to the fixture.
    return Pool<SqliteConnection>::create(test::driver_runtime().executor(), PoolSettings{},
                                          [options = options()] { return SqliteConnection::open(options); });
  }
  // As a member it outlives the pools and connections, which are locals of the test bodies.
  test::TempDir dir_;
};

TEST_F(SqliteConnectionTest, RunsStatementsWithParameters) {
  auto conn = run(SqliteConnection::open(options()));
  ASSERT_TRUE(conn);
  ASSERT_TRUE(run(conn->execute("INSERT INTO t VALUES (1, 'a', x'00ff'), (2, NULL, NULL)")));
  // The parameter is passed as a string, but the INTEGER affinity of id makes SQLite compare
  // numbers, so ids 1 and 2 both match.
  auto rows = run(conn->query("SELECT id, name, data FROM t WHERE id >= ?1 ORDER BY id", {std::string("1")}));
  ASSERT_TRUE(rows) << rows.error().display;
  EXPECT_EQ(rows->columns, (std::vector<std::string>{"id", "name", "data"}));
  ASSERT_EQ(rows->rows.size(), 2u);
  EXPECT_EQ(rows->rows[0][1], "a");
  // The length is given because the blob starts with a zero byte; without it the string would end
  // there and be empty.
  EXPECT_EQ(rows->rows[0][2], std::string("\x00\xff", 2));
  // SQL NULL comes back as an empty optional, distinct from an empty string.
  EXPECT_FALSE(rows->rows[1][1].has_value());

  auto duplicate = run(conn->execute("INSERT INTO t VALUES (1, 'again', NULL)"));
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(map_db_error(duplicate.error()).message, "Another row already has that value");
  // Foreign keys are enforced on every connection.
  auto fk = run(conn->query("PRAGMA foreign_keys"));
  ASSERT_TRUE(fk);
  EXPECT_EQ(fk->rows[0][0], "1");
}

TEST_F(SqliteConnectionTest, OpensReadOnlyAndNeverCreatesAFile) {
  SqliteConnectOptions read_only = options();
  read_only.read_only = true;
  auto conn = run(SqliteConnection::open(read_only));
  ASSERT_TRUE(conn);
  // The read-only open itself succeeds; the first write is what gets refused.
  auto refused = run(conn->execute("INSERT INTO t(name) VALUES ('x')"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(map_db_error(refused.error()).kind, ErrorKind::ReadOnly);

  SqliteConnectOptions missing = options();
  missing.path = (dir_.path() / "absent.db").string();
  auto absent = run(SqliteConnection::open(missing));
  ASSERT_FALSE(absent);
  EXPECT_EQ(map_db_error(absent.error()).message, "That file is not there");
  // The error alone would not show that the failed open left no empty file behind.
  EXPECT_FALSE(std::filesystem::exists(missing.path));
}

TEST_F(SqliteConnectionTest, ALongStatementStopsWhenItsRunIsCancelled) {
  auto sqlite_pool = pool();
  base::CancelHandle handle;
  // The lambda captures by reference and its coroutine reads those captures after suspending. That
  // holds because the lambda is a temporary of the same full expression as run, which drives the
  // coroutine to its end; storing only the coroutine and running it later would leave the captures
  // dangling.
  auto outcome = run([&]() -> base::Async<Result<SqliteRows>> {
    auto taken = co_await timed_query_sqlite(sqlite_pool);
    if (!taken) co_return fail(std::move(taken.error()));
    // One flag is shared by both sides: the connection watches it, and the canceller made from it
    // below can stop the statement through it.
    auto flag = new_interrupt_flag();
    (*taken)->watch_interrupt(flag);
    CancelableConnection<SqliteConnection> conn(handle, std::make_shared<SqliteCanceller>(flag), true,
                                                std::move(*taken));
    auto call = [](SqliteConnection& c, base::CancelHandle& h) -> base::Async<DbResult<SqliteRows>> {
      // Cancelling from inside the call, just before the query, makes the order certain without a
      // sleep.
      h.cancel();
      co_return co_await c.query(endless);
    };
    co_return co_await run_cancelable(conn, call(*conn.connection, handle));
  }());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(outcome.error().message, "Stopped");
  // That detail belongs to the give-up path of the next test. Its absence shows that the interrupt
  // ended the statement.
  EXPECT_FALSE(outcome.error().detail.value_or("").starts_with("The database did not answer"));
  // A cancelled SQLite connection is closed, not pooled.
  EXPECT_EQ(sqlite_pool->size(), 0u);
}

TEST_F(SqliteConnectionTest, AGivenUpCallIsNotWaitedForAndItsConnectionNotReused) {
  auto sqlite_pool = pool();
  base::CancelHandle handle;
  auto outcome = run([&]() -> base::Async<Result<SqliteRows>> {
    auto taken = co_await timed_query_sqlite(sqlite_pool);
    if (!taken) co_return fail(std::move(taken.error()));
    // No interrupt check on this connection: only giving up ends the wait.
    CancelableConnection<SqliteConnection> conn(handle, std::make_shared<test::DeafCanceller>(), false,
                                                std::move(*taken));
    auto call = [](SqliteConnection& c, base::CancelHandle& h) -> base::Async<DbResult<SqliteRows>> {
      h.cancel();
      co_return co_await c.query(endless);
    };
    // The short schedule keeps the test quick: nothing stops the endless statement, so the outcome
    // comes from the 50 ms limit.
    co_return co_await run_cancelable(conn, call(*conn.connection, handle),
                                      CancelSchedule{.first_pause = 1ms, .longest_pause = 4ms, .give_up_after = 50ms});
  }());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().detail, "The database did not answer the cancel, so the connection was closed.");
  EXPECT_EQ(sqlite_pool->size(), 0u);
}

// The flag is raised before it is attached, so a check that survived the return to the pool would
// hit the next user's statements. The inner block exists to give the connection back.
TEST_F(SqliteConnectionTest, APooledConnectionLosesItsInterruptCheckWhenReturned) {
  auto sqlite_pool = pool();
  auto raised = new_interrupt_flag();
  raised->store(true);
  {
    auto conn = run(timed_query_sqlite(sqlite_pool));
    ASSERT_TRUE(conn);
    (*conn)->watch_interrupt(raised);
  }
  auto conn = run(timed_query_sqlite(sqlite_pool));
  ASSERT_TRUE(conn);
  EXPECT_EQ(sqlite_pool->size(), 1u);
  EXPECT_FALSE((*conn)->watches_interrupt());
  // The old flag is still raised, yet statements run to their end.
  auto rows = run((*conn)->query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) "
                                 "SELECT count(*) FROM c"));
  ASSERT_TRUE(rows) << rows.error().display;
  // The recursion starts at 1 and adds x + 1 while x is below 100000, so a full run counts exactly
  // 100000 rows.
  EXPECT_EQ(rows->rows[0][0], "100000");
}

// Holds SQLite's close of a connection until the test lets it go (or, should
// the code under test wait for it, until it gives up by itself and says so).
struct HeldClose {
  // Guards the three flags, which the test and the closing thread share.
  std::mutex mutex;
  // Signals both ways: the test announces released, the callback announces closed.
  std::condition_variable changed;
  bool released = false;
  bool gave_up = false;
  bool closed = false;

  // SQLite calls this on the thread that closes the connection, so blocking here blocks that
  // thread.
  static int on_close(unsigned, void* context, void*, void*) {
    auto& held = *static_cast<HeldClose*>(context);
    std::unique_lock lock(held.mutex);
    // The wait gives up the mutex, so the test can set released meanwhile. The predicate also
    // covers a release that came before the wait began. It yields false only if released is still
    // unset after 30 s.
    if (!held.changed.wait_for(lock, 30s, [&held] { return held.released; })) held.gave_up = true;
    held.closed = true;
    // Notified with the mutex held: the test cannot see closed and destroy this object before the
    // callback has finished using the condition variable.
    held.changed.notify_all();
    return 0;
  }
};

TEST_F(SqliteConnectionTest, ClosingOnARuntimeWorkerLeavesTheCloseToTheBlockingPool) {
  auto conn = run(SqliteConnection::open(options()));
  ASSERT_TRUE(conn);
  // SQLite keeps a bare pointer to this local, so the test must not return before the callback is
  // through.
  HeldClose held;
  ASSERT_TRUE(run(conn->with_handle([&held](sqlite3* db) -> DbResult<void> {
    sqlite3_trace_v2(db, SQLITE_TRACE_CLOSE, &HeldClose::on_close, &held);
    return {};
  })));
  // close() is called inside a coroutine so that it happens on a runtime worker, not on the test's
  // thread. If that worker ran SQLite's close itself, it would sit in on_close, with nobody to
  // release it until the 30 s are over.
  run([](SqliteConnection& c) -> base::Async<void> {
    c.close();
    co_return;
  }(*conn));

  std::unique_lock lock(held.mutex);
  EXPECT_FALSE(held.gave_up) << "the worker waited for SQLite's close";
  held.released = true;
  held.changed.notify_all();
  // Needs no time limit: on_close sets closed whether it was released or gave up, and the
  // predicate returns at once if that has already happened.
  held.changed.wait(lock, [&held] { return held.closed; });
}

}  // namespace
}  // namespace vesk::core
