// Cancelable pooled calls: a statement stopped by the server on request, a
// server that never gives up, and the cases that never reach the server.

#include "core/cancel/run_cancelable.h"

#include <gtest/gtest.h>

#include "core/timeout/timed_query.h"
#include "support/driver_test_support.h"
#include "support/test_cancel_targets.h"

namespace vesk::core {
namespace {

using namespace std::chrono_literals;
using test::run;

// Runs statements on pooled connections under run_cancelable and checks how a stop ends them. Each
// test takes a connection, joins it with a cancel handle and a canceller in a
// CancelableConnection, and does so inside one coroutine, so the connection has been given back or
// closed before the pool is inspected. This helper cancels between sending and reading, which
// places the stop after the statement is sent without depending on timing. A failed send returns
// before the cancel.
template <class C>
base::Async<DbResult<void>> read_to_end(C& conn, std::string sql, const base::CancelHandle* cancel_after_send) {
  if (auto sent = co_await conn.send_query(std::move(sql)); !sent) co_return db_fail(std::move(sent.error()));
  // The statement is on its way: now the owner presses stop.
  if (cancel_after_send != nullptr) cancel_after_send->cancel();
  co_return co_await conn.discard_rest();
}

// The options are captured by value, since the pool may call this connector again later, when the
// caller's settings could be gone.
std::shared_ptr<Pool<PgConnection>> pg_pool(const test::ServerSettings& pg) {
  return Pool<PgConnection>::create(test::driver_runtime().executor(), PoolSettings{},
                                    [options = test::pg_options(pg)] { return PgConnection::connect(options); });
}

TEST(RunCancelable, AStoppedPostgresStatementEndsQuicklyAndItsConnectionIsReused) {
  VESK_REQUIRE_POSTGRES(pg);
  auto pool = pg_pool(pg);
  base::CancelHandle handle;
  int pid = 0;
  auto outcome = run([&]() -> base::Async<Result<void>> {
    auto taken = co_await timed_query_pg(pool);
    if (!taken) co_return fail(std::move(taken.error()));
    // Read before the connection is moved into `conn` below, and kept outside the coroutine to
    // recognise the same backend afterwards.
    pid = (*taken)->backend_pid();
    auto target = std::make_shared<test::TestPgCanceller>(test::pg_options(pg), pid);
    CancelableConnection<PgConnection> conn(handle, target, false, std::move(*taken));
    co_return co_await run_cancelable(conn, read_to_end(*conn.connection, "SELECT pg_sleep(60)", &handle));
  }());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(outcome.error().message, "Stopped");
  // That phrase belongs to the outcome where the client gives up. Its absence shows that the
  // server itself ended the statement; a missing detail counts as absent too.
  EXPECT_EQ(outcome.error().detail.value_or("").find("did not answer"), std::string::npos);
  // The server's own words survive the rewording.
  EXPECT_TRUE(outcome.error().server.has_value());

  // One idle connection means it was returned, not closed. The equal backend id below then proves
  // that the pool handed out the same session and did not quietly open a new one.
  EXPECT_EQ(pool->idle(), 1u);
  auto again = run(timed_query_pg(pool));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->backend_pid(), pid);
  EXPECT_TRUE(run((*again)->ping()));
}

// A statement sent before its canceller was known: a cancel that came
// meanwhile is not lost but stops it once the call starts.
TEST(RunCancelable, ACancelBeforeAStartedCallStillStopsItsStatement) {
  VESK_REQUIRE_POSTGRES(pg);
  auto pool = pg_pool(pg);
  base::CancelHandle handle;
  auto outcome = run([&]() -> base::Async<Result<void>> {
    auto taken = co_await timed_query_pg(pool);
    if (!taken) co_return fail(std::move(taken.error()));
    auto target = std::make_shared<test::TestPgCanceller>(test::pg_options(pg), (*taken)->backend_pid());
    CancelableConnection<PgConnection> conn(handle, target, false, std::move(*taken));
    // Sent outside run_cancelable, so nothing is yet watching the handle when it is cancelled
    // below.
    if (auto sent = co_await conn.connection->send_query("SELECT pg_sleep(60)"); !sent) {
      co_return fail(map_db_error(std::move(sent.error())));
    }
    handle.cancel();
    // run_cancelable would refuse a handle that is already cancelled without running the call.
    // This variant has to go on, because the statement is already at work on the server.
    co_return co_await run_cancelable_started(conn, conn.connection->discard_rest());
  }());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Stopped");
  EXPECT_EQ(outcome.error().detail.value_or("").find("did not answer"), std::string::npos);
  // An error from the server is present only if the cancel really reached it; a local refusal
  // would have none.
  EXPECT_TRUE(outcome.error().server.has_value());
  EXPECT_EQ(pool->idle(), 1u);
}

TEST(RunCancelable, AStoppedMySqlStatementEndsQuicklyAndThePoolStaysHealthy) {
  VESK_REQUIRE_MYSQL(my);
  auto pool = Pool<MySqlConnection>::create(
      test::driver_runtime().executor(), PoolSettings{},
      [options = test::mysql_options(my)] { return MySqlConnection::connect(options); });
  base::CancelHandle handle;
  auto outcome = run([&]() -> base::Async<Result<std::vector<std::string>>> {
    auto taken = co_await timed_query_mysql(pool);
    if (!taken) co_return fail(std::move(taken.error()));
    auto target = std::make_shared<test::TestMySqlCanceller>(test::mysql_options(my), (*taken)->connection_id());
    CancelableConnection<MySqlConnection> conn(handle, target, false, std::move(*taken));
    // Captures nothing and takes both objects as parameters. A coroutine reads captures from the
    // lambda object but keeps its parameters in its own frame, so this call does not depend on how
    // long the lambda lives.
    auto call = [](MySqlConnection& c, base::CancelHandle& h) -> base::Async<DbResult<std::vector<std::string>>> {
      if (auto sent = co_await c.send_query("SELECT SLEEP(60)"); !sent) co_return db_fail(std::move(sent.error()));
      h.cancel();
      std::vector<std::string> cells;
      for (;;) {
        auto item = co_await c.next();
        if (!item) co_return db_fail(std::move(item.error()));
        // Rows are gathered until the end marker; an error in between leaves through the check
        // above, and the rows read so far are dropped.
        if (item->kind == MySqlItemKind::End) co_return cells;
        if (item->kind == MySqlItemKind::Row) cells.emplace_back(*item->cells[0]);
      }
    };
    co_return co_await run_cancelable(conn, call(*conn.connection, handle));
  }());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(outcome.error().message, "Stopped");
  EXPECT_EQ(pool->idle(), 1u);
  auto again = run(timed_query_mysql(pool));
  ASSERT_TRUE(again);
  EXPECT_TRUE(run((*again)->ping()));
}

TEST(RunCancelable, GivesUpOnADatabaseThatNeverStopsAndClosesTheConnection) {
  VESK_REQUIRE_POSTGRES(pg);
  auto pool = pg_pool(pg);
  base::CancelHandle handle;
  auto deaf = std::make_shared<test::DeafCanceller>();
  auto outcome = run([&]() -> base::Async<Result<void>> {
    auto taken = co_await timed_query_pg(pool);
    if (!taken) co_return fail(std::move(taken.error()));
    CancelableConnection<PgConnection> conn(handle, deaf, false, std::move(*taken));
    // With pauses of at most 4 ms, 50 ms leave room for about twelve attempts. The test asks for
    // only three, so a slow machine still passes.
    co_return co_await run_cancelable(conn, read_to_end(*conn.connection, "SELECT pg_sleep(60)", &handle),
                                      CancelSchedule{.first_pause = 1ms, .longest_pause = 4ms, .give_up_after = 50ms});
  }());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(outcome.error().message, "Stopped");
  EXPECT_EQ(outcome.error().detail, "The database did not answer the cancel, so the connection was closed.");
  EXPECT_GE(deaf->attempts, 3);
  // The total size is checked, not just the idle count: the statement is still running on that
  // connection, so it must leave the pool altogether.
  EXPECT_EQ(pool->size(), 0u);
}

TEST(RunCancelable, CallsOutsideAScopeOrAfterTheCancelNeverMeetTheWatcher) {
  VESK_REQUIRE_POSTGRES(pg);
  auto pool = pg_pool(pg);
  auto deaf = std::make_shared<test::DeafCanceller>();
  base::CancelHandle cancelled;
  // Cancelled before the cases copy it; the copies share its state, so the third case starts out
  // stopped.
  cancelled.cancel();
  struct Case {
    std::optional<base::CancelHandle> handle;
    const char* sql;
    std::optional<const char*> message;  // none: success
  };
  // Without a handle, errors keep their own wording. The last row has a handle that nobody
  // cancels, and its error must not be reworded as "Stopped" either.
  const Case cases[] = {
      {std::nullopt, "SELECT 1", std::nullopt},
      {std::nullopt, "SELECT * FROM no_such_table", "That table does not exist"},
      {cancelled, "SELECT 1", "Stopped"},
      {base::CancelHandle(), "SELECT * FROM no_such_table", "That table does not exist"},
  };
  for (const Case& c : cases) {
    auto outcome = run([&]() -> base::Async<Result<std::uint64_t>> {
      auto taken = co_await timed_query_pg(pool);
      if (!taken) co_return fail(std::move(taken.error()));
      CancelableConnection<PgConnection> conn(c.handle, deaf, false, std::move(*taken));
      auto first = co_await run_cancelable(conn, conn.connection->execute(c.sql));
      if (c.handle && c.handle->is_cancelled()) {
        // A second call on the same taking fails the same way, unsent.
        auto second = co_await run_cancelable(conn, conn.connection->execute("SELECT 1"));
        EXPECT_FALSE(second);
      }
      co_return first;
    }());
    // A case without an expected message must succeed, and one with a message must fail.
    EXPECT_EQ(outcome.has_value(), !c.message) << c.sql;
    if (!outcome && c.message) {
      EXPECT_EQ(outcome.error().message, *c.message) << c.sql;
    }
  }
  // Checked once for all the cases: not even the one cancelled beforehand asked the server to stop
  // anything.
  EXPECT_EQ(deaf->attempts, 0);
}

}  // namespace
}  // namespace vesk::core
