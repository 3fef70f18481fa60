// The connection pool against the real servers: its limit and waiters, a
// closed pool, the after-connect hook, detaching, testing and reaping idle
// connections; and, with stand-in connections, idle connections whose test
// never ends.

#include "core/driver/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/sleep.h"
#include "base/async/task.h"
#include "base/async/watch.h"
#include "core/timeout/timed_query.h"
#include "support/driver_test_support.h"

namespace vesk::core {
namespace {

using namespace std::chrono_literals;
using test::run;
using Clock = std::chrono::steady_clock;

std::shared_ptr<Pool<PgConnection>> pg_pool(const test::ServerSettings& pg, PoolSettings settings = {},
                                             Pool<PgConnection>::AfterConnect hook = {}) {
  return Pool<PgConnection>::create(
      test::driver_runtime().executor(), settings,
      [options = test::pg_options(pg)] { return PgConnection::connect(options); }, std::move(hook));
}

std::shared_ptr<Pool<MySqlConnection>> mysql_pool(const test::ServerSettings& my,
                                                  Pool<MySqlConnection>::AfterConnect hook = {},
                                                  PoolSettings settings = {}) {
  return Pool<MySqlConnection>::create(
      test::driver_runtime().executor(), settings,
      [options = test::mysql_options(my)] { return MySqlConnection::connect(options); }, std::move(hook));
}

TEST(Pool, AFifthTakingWaitsForOneOfFourAndFailsAfterItsLimit) {
  VESK_REQUIRE_POSTGRES(pg);
  auto pool = pg_pool(pg);
  std::vector<PooledConnection<PgConnection>> held;
  for (int i = 0; i < 4; ++i) {
    auto conn = run(timed_query_pg(pool));
    ASSERT_TRUE(conn) << conn.error().message;
    ASSERT_TRUE(run((*conn)->send_query("SELECT pg_sleep(5)")));
    held.push_back(std::move(*conn));
  }
  EXPECT_EQ(pool->size(), 4u);

  auto busy = run(timed_query_pg(pool, 200ms));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, ErrorKind::Other);
  EXPECT_EQ(busy.error().message, "The database is busy, try again");

  // A waiter gets the place of a released connection; that one was still
  // answering, so it is closed and a fresh one opened.
  auto waiter = base::spawn(test::driver_runtime().executor(), timed_query_pg(pool, 10s));
  held.pop_back();
  auto fifth = run(std::move(waiter).join());
  ASSERT_TRUE(fifth);
  ASSERT_TRUE(*fifth) << (*fifth).error().message;
  EXPECT_TRUE(run((**fifth)->ping()));
  EXPECT_EQ(pool->size(), 4u);
}

TEST(Pool, AClosedPoolRefusesAtOnce) {
  VESK_REQUIRE_POSTGRES(pg);
  auto pool = pg_pool(pg);
  { auto conn = run(timed_query_pg(pool)); ASSERT_TRUE(conn); }
  EXPECT_EQ(pool->idle(), 1u);
  run(pool->close());
  EXPECT_EQ(pool->size(), 0u);
  // A limit far beyond the test's patience: only an immediate refusal passes.
  auto refused = run(timed_query_pg(pool, 1h));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Lost);
  EXPECT_EQ(refused.error().message, "That connection is closed");
}

TEST(Pool, ClosingWaitsForConnectionsInUseAndClosesThemOnReturn) {
  VESK_REQUIRE_POSTGRES(pg);
  auto pool = pg_pool(pg, PoolSettings{.close_limit = 100ms});
  auto conn = run(timed_query_pg(pool));
  ASSERT_TRUE(conn);
  run(pool->close());  // gives up waiting after the close limit
  EXPECT_EQ(pool->size(), 1u);
  *conn = PooledConnection<PgConnection>();
  EXPECT_EQ(pool->size(), 0u);
}

TEST(Pool, AFailedAfterConnectHookFailsTheTakingThatOpenedIt) {
  VESK_REQUIRE_POSTGRES(pg);
  VESK_REQUIRE_MYSQL(my);
  bool refuse = true;
  auto pg_pool_with_hook = pg_pool(pg, PoolSettings{}, [&refuse](PgConnection& conn) -> base::Async<DbResult<void>> {
    auto done = co_await conn.execute(refuse ? "SET default_transaction_read_only = sideways" : "SELECT 1");
    if (!done) co_return db_fail(std::move(done.error()));
    co_return DbResult<void>();
  });
  auto my_pool_with_hook = mysql_pool(my, [&refuse](MySqlConnection& conn) -> base::Async<DbResult<void>> {
    auto done = co_await conn.execute(refuse ? "SET SESSION no_such_setting = 1" : "SELECT 1");
    if (!done) co_return db_fail(std::move(done.error()));
    co_return DbResult<void>();
  });

  auto pg_refused = run(timed_query_pg(pg_pool_with_hook));
  ASSERT_FALSE(pg_refused);
  EXPECT_EQ(pg_refused.error().message, "The database returned an error");
  EXPECT_TRUE(pg_refused.error().server.has_value());
  EXPECT_EQ(pg_pool_with_hook->size(), 0u);

  auto my_refused = run(timed_query_mysql(my_pool_with_hook));
  ASSERT_FALSE(my_refused);
  EXPECT_NE(my_refused.error().detail.value_or("").find("1193"), std::string::npos);
  EXPECT_EQ(my_pool_with_hook->size(), 0u);

  refuse = false;
  EXPECT_TRUE(run(timed_query_pg(pg_pool_with_hook)));
  EXPECT_TRUE(run(timed_query_mysql(my_pool_with_hook)));
}

TEST(Pool, DetachingShrinksThePool) {
  VESK_REQUIRE_POSTGRES(pg);
  auto pool = pg_pool(pg, PoolSettings{.max_connections = 1});
  auto conn = run(timed_query_pg(pool));
  ASSERT_TRUE(conn);
  EXPECT_EQ(pool->size(), 1u);
  PgConnection own = std::move(*conn).detach();
  EXPECT_EQ(pool->size(), 0u);
  // The place is free again although the detached connection lives on.
  auto next = run(timed_query_pg(pool, 2s));
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_NE((*next)->backend_pid(), own.backend_pid());
  EXPECT_TRUE(run(own.ping()));
}

// A connection whose place was freed while held comes back only into room
// the pool still has, and only when it is fit to.
TEST(Pool, AConnectionThatLeftItsPlaceComesBackOnlyIntoRoom) {
  VESK_REQUIRE_POSTGRES(pg);
  auto pool = pg_pool(pg, PoolSettings{.max_connections = 1});
  int kept_pid = 0;
  {
    auto held = run(timed_query_pg(pool));
    ASSERT_TRUE(held);
    held->leave_place();
    EXPECT_EQ(pool->size(), 0u);
    kept_pid = (*held)->backend_pid();
  }
  EXPECT_EQ(pool->idle(), 1u);
  EXPECT_EQ(run(timed_query_pg(pool)).value()->backend_pid(), kept_pid);

  {
    auto held = run(timed_query_pg(pool));
    ASSERT_TRUE(held);
    held->leave_place();
    // The freed place is taken by another connection meanwhile: the pool is
    // full when the first comes back, so the first is closed.
    auto other = run(timed_query_pg(pool, 2s));
    ASSERT_TRUE(other) << other.error().message;
    kept_pid = (*other)->backend_pid();
    EXPECT_NE(kept_pid, (*held)->backend_pid());
  }
  EXPECT_EQ(pool->size(), 1u);
  EXPECT_EQ(pool->idle(), 1u);
  EXPECT_EQ(run(timed_query_pg(pool)).value()->backend_pid(), kept_pid);

  for (const bool unfit : {false, true}) {
    SCOPED_TRACE(unfit);
    {
      auto held = run(timed_query_pg(pool));
      ASSERT_TRUE(held);
      held->leave_place();
      if (unfit) {
        ASSERT_TRUE(run((*held)->send_query("SELECT generate_series(1, 100000)")));
      } else {
        held->close_on_release();
      }
    }
    EXPECT_EQ(pool->size(), 0u);
    EXPECT_EQ(pool->idle(), 0u);
    ASSERT_TRUE(run(timed_query_pg(pool)));
  }
}

TEST(Pool, ReturnsOnlyConnectionsThatAreInStep) {
  VESK_REQUIRE_POSTGRES(pg);
  auto pool = pg_pool(pg);
  {
    auto conn = run(timed_query_pg(pool));
    ASSERT_TRUE(conn);
    ASSERT_TRUE(run((*conn)->execute("SELECT 1")));
  }
  EXPECT_EQ(pool->idle(), 1u);
  {
    auto conn = run(timed_query_pg(pool));
    ASSERT_TRUE(conn);
    // Dropped with an answer still coming: nobody knows when the server is
    // done with it, so it is not handed out again.
    ASSERT_TRUE(run((*conn)->send_query("SELECT generate_series(1, 100000)")));
  }
  EXPECT_EQ(pool->idle(), 0u);
  EXPECT_EQ(pool->size(), 0u);
}

TEST(Pool, TestsIdleConnectionsBeforeUseAndReapsOldOnes) {
  VESK_REQUIRE_POSTGRES(pg);
  auto killer = run(PgConnection::connect(test::pg_options(pg)));
  ASSERT_TRUE(killer);
  // Given back a moment ago, the connection is tested by a look at its
  // socket; given back long enough ago (here: at once), by a round trip.
  for (const auto recent_use : {PoolSettings{}.recent_use, Clock::duration::zero()}) {
    SCOPED_TRACE(recent_use.count());
    auto pool = pg_pool(pg, PoolSettings{.recent_use = recent_use});
    int first_pid = 0;
    {
      auto conn = run(timed_query_pg(pool));
      ASSERT_TRUE(conn);
      first_pid = (*conn)->backend_pid();
    }
    // The server process is gone when this answers (or after 10 s).
    ASSERT_TRUE(run(killer->execute("SELECT pg_terminate_backend(" + std::to_string(first_pid) + ", 10000)")));
    // The idle connection is dead: the test before use finds it out, and a
    // new one is opened instead.
    auto conn = run(timed_query_pg(pool));
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_NE((*conn)->backend_pid(), first_pid);
    EXPECT_TRUE(run((*conn)->ping()));
    EXPECT_EQ(pool->size(), 1u);
  }

  auto short_lived = pg_pool(pg, PoolSettings{.idle_limit = 1ms});
  { auto idle = run(timed_query_pg(short_lived)); ASSERT_TRUE(idle); }
  run(base::sleep_for(5ms));  // only time makes a connection idle too long
  short_lived->reap();
  EXPECT_EQ(short_lived->idle(), 0u);
  EXPECT_EQ(short_lived->size(), 0u);
}

TEST(Pool, AMySqlConnectionKilledWhileIdleIsFoundOutByItsSocket) {
  VESK_REQUIRE_MYSQL(my);
  auto pool = mysql_pool(my);
  auto killer = run(MySqlConnection::connect(test::mysql_options(my)));
  ASSERT_TRUE(killer);
  std::string first;
  {
    auto conn = run(timed_query_mysql(pool));
    ASSERT_TRUE(conn);
    first = std::to_string((*conn)->connection_id());
  }
  ASSERT_TRUE(run(killer->execute("KILL CONNECTION " + first)));
  for (int tries = 0;; ++tries) {
    auto left = run(killer->query_params("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ?", {first}));
    ASSERT_TRUE(left) << left.error().display;
    if (left->rows.at(0).at(0) == "0") break;
    ASSERT_LT(tries, 500) << "the killed session never ended";
    run(base::sleep_for(20ms));
  }
  auto conn = run(timed_query_mysql(pool));
  ASSERT_TRUE(conn) << conn.error().message;
  EXPECT_NE(std::to_string((*conn)->connection_id()), first);
  EXPECT_TRUE(run((*conn)->ping()));
  EXPECT_EQ(pool->size(), 1u);
}

// A connection that needs no server. Once `dead`, its test waits like a
// ping on a dropped network: for ever, and an interruption comes back as a
// failed ping, as the drivers' socket waits report it. Like theirs, a
// connection dropped unclosed closes itself.
struct StandIn {
  bool dead = false;
  bool closed = false;
  bool quiet = false;  // what a look at its socket would say
};

struct StandInMember final : PoolMember {
  StandInMember(std::shared_ptr<StandIn> s, const base::WatchSender<int>& t) : stand_in(std::move(s)), tests(t) {}
  ~StandInMember() override { close(); }
  base::Async<bool> test() override {
    tests.send_if_modified([](int& started) { return ++started > 0; });
    if (!stand_in->dead) co_return true;
    boost::asio::steady_timer never(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
    co_await never.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return false;
  }
  bool quiet() const override { return stand_in->quiet; }
  bool reusable() const override { return true; }
  void close() override { stand_in->closed = true; }
  std::shared_ptr<StandIn> stand_in;
  const base::WatchSender<int>& tests;
};

struct StandInPool {
  explicit StandInPool(PoolSettings settings)
      : tests(base::watch_channel<int>(0)),
        pool(PoolCore::create(test::driver_runtime().executor(), settings,
                              [this]() -> base::Async<DbResult<std::unique_ptr<PoolMember>>> {
                                opened.push_back(std::make_shared<StandIn>());
                                co_return std::make_unique<StandInMember>(opened.back(), tests.first);
                              })) {}
  // Opens `count` connections and leaves them idle.
  void fill(std::size_t count) {
    std::vector<pool_detail::Lease> held;
    for (std::size_t i = 0; i < count; ++i) {
      auto lease = run(pool->acquire());
      ASSERT_TRUE(lease);
      held.push_back(std::move(*lease));
    }
  }
  std::pair<base::WatchSender<int>, base::WatchReceiver<int>> tests;
  std::vector<std::shared_ptr<StandIn>> opened;
  std::shared_ptr<PoolCore> pool;
};

TEST(Pool, AnIdleConnectionWhoseTestNeverEndsIsReplacedByAFreshOne) {
  StandInPool stand_ins(PoolSettings{.obtain_limit = 20s, .test_limit = 50ms});
  stand_ins.fill(1);
  stand_ins.opened[0]->dead = true;
  auto lease = run(stand_ins.pool->acquire());
  ASSERT_TRUE(lease) << lease.error().display;
  ASSERT_EQ(stand_ins.opened.size(), 2u);
  EXPECT_TRUE(stand_ins.opened[0]->closed);
  EXPECT_FALSE(stand_ins.opened[1]->closed);
  EXPECT_EQ(stand_ins.pool->size(), 1u);
}

TEST(Pool, AGivenUpTakingStopsAtTheConnectionItWasTesting) {
  StandInPool stand_ins(PoolSettings{.test_limit = 1h});
  stand_ins.fill(2);
  for (auto& stand_in : stand_ins.opened) stand_in->dead = true;
  auto waiting = stand_ins.tests.first.subscribe();
  auto taking = base::spawn(test::driver_runtime().executor(), stand_ins.pool->acquire());
  run(waiting.wait_for([](const int& started) { return started >= 1; }));
  taking.abort();
  EXPECT_FALSE(run(std::move(taking).join()));
  // Only the connection under test went; the other still waits, untested.
  EXPECT_EQ(stand_ins.tests.first.borrow(), 1);
  EXPECT_EQ(stand_ins.pool->idle(), 1u);
  EXPECT_EQ(stand_ins.pool->size(), 1u);
  EXPECT_EQ(stand_ins.opened[0]->closed + stand_ins.opened[1]->closed, 1);
  EXPECT_EQ(stand_ins.opened.size(), 2u);
}

// Only a connection given back within the recent-use time whose socket is
// quiet skips the round trip.
TEST(Pool, OnlyARecentlyUsedQuietConnectionIsHandedOutUntested) {
  struct Case {
    Clock::duration recent_use;
    bool quiet;
    int tests;
  };
  for (const Case c : {Case{1h, true, 0}, Case{1h, false, 1}, Case{Clock::duration::zero(), true, 1}}) {
    SCOPED_TRACE(testing::Message() << "quiet " << c.quiet << ", recent use " << c.recent_use.count());
    StandInPool stand_ins(PoolSettings{.recent_use = c.recent_use});
    stand_ins.fill(1);
    stand_ins.opened[0]->quiet = c.quiet;
    auto lease = run(stand_ins.pool->acquire());
    ASSERT_TRUE(lease) << lease.error().display;
    EXPECT_EQ(stand_ins.tests.first.borrow(), c.tests);
    EXPECT_EQ(stand_ins.opened.size(), 1u);
  }
}

}  // namespace
}  // namespace vesk::core
