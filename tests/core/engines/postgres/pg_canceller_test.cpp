// Cancelling a PostgreSQL statement from a second login.

#include "core/engines/postgres/pg_canceller.h"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "base/async/sleep.h"
#include "base/async/task.h"
#include "support/driver_test_support.h"
#include "core/engines/postgres/pg_queries.h"
#include "core/engines/postgres/pg_run_connection.h"

namespace vesk::core {
namespace {

using test::run;

PgOptions options_of(const test::ServerSettings& pg) { return PgOptions{test::pg_options(pg), nullptr}; }

// Until the backend runs `fragment`; a statement not yet started cannot be
// cancelled.
base::Async<bool> wait_until_running(PgConnection& watcher, std::int32_t pid, std::string fragment) {
  for (int i = 0; i < 200; ++i) {
    std::vector<std::optional<std::string>> params{std::to_string(pid), "%" + fragment + "%"};
    auto state = co_await pg_fetch_rows(
        watcher, "SELECT 1 FROM pg_stat_activity WHERE pid = $1::int4 AND state = 'active' AND query LIKE $2",
        std::move(params));
    if (state && !state->empty()) co_return true;
    co_await base::sleep_for(std::chrono::milliseconds(20));
  }
  co_return false;
}

TEST(PgCanceller, OneAttemptStopsARunningStatementAndTheSessionGoesOn) {
  VESK_REQUIRE_POSTGRES(pg);
  auto session = run(PgConnection::connect(test::pg_options(pg)));
  ASSERT_TRUE(session) << session.error().display;
  auto watcher = run(PgConnection::connect(test::pg_options(pg)));
  ASSERT_TRUE(watcher) << watcher.error().display;
  PgRunConnection conn(std::move(*session), false);
  const auto pid = static_cast<std::int32_t>(conn.connection().backend_pid());
  PgCanceller canceller(options_of(pg), pid);

  const auto started = std::chrono::steady_clock::now();
  auto outcome = run([](PgRunConnection& conn, PgConnection& watcher, PgCanceller& canceller,
                        std::int32_t pid) -> base::Async<Result<StatementOutcome>> {
    auto statement = [](PgRunConnection& conn) -> base::Async<Result<StatementOutcome>> {
      const ScriptStatement sleep{"SELECT pg_sleep(60)", 3, 3};
      co_return co_await conn.execute(sleep, false);
    };
    auto task = base::spawn(co_await boost::asio::this_coro::executor, statement(conn));
    EXPECT_TRUE(co_await wait_until_running(watcher, pid, "pg_sleep(60)"));
    co_await canceller.cancel();
    auto joined = co_await std::move(task).join();
    if (!joined) co_return fail(VeskError::other(joined.error().message()));
    co_return std::move(*joined);
  }(conn, *watcher, canceller, pid));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(outcome.error().message, "Stopped");
  EXPECT_EQ(outcome.error().line, std::optional<std::uint32_t>(3));

  auto after = run([](PgRunConnection& conn) -> base::Async<Result<StatementOutcome>> {
    const ScriptStatement one{"SELECT 1", 1, 1};
    co_return co_await conn.execute(one, false);
  }(conn));
  EXPECT_TRUE(after);
}

TEST(PgCanceller, AFailedLoginEndsTheAttemptSilentlyAndNothingShowsThePassword) {
  VESK_REQUIRE_POSTGRES(pg);
  PgOptions options = options_of(pg);
  options.connect.password = "not-the-password";
  PgCanceller canceller(options, 1);
  run(canceller.cancel());
  const std::string debug = debug_string(canceller);
  EXPECT_EQ(debug.find("not-the-password"), std::string::npos);
  EXPECT_NE(debug.find("pid: 1"), std::string::npos);
}

}  // namespace
}  // namespace vesk::core
