// The MySQL engine against MariaDB: its version text, script runs with their
// cancel and clean-up, pooled queries and closing the pool.

#include "core/engines/mysql/mysql_engine.h"

#include <gtest/gtest.h>

#include <chrono>

#include <boost/asio/this_coro.hpp>

#include "base/async/sleep.h"
#include "base/async/task.h"
#include "core/engine/open_engine_connection.h"
#include "mysql_test_database.h"

namespace vesk::core {
namespace {

using test::run;
using test_mysql::finished_outcome;
using test_mysql::warnings;

// Everything after the number is dropped. MariaDB may put "5.5.5-" before its real version, and
// that prefix is skipped only when the text names MariaDB: "5.5.5-10.5.8-MariaDB" gives 10.5.8,
// while "5.5.5-8.0.1" stays MySQL 5.5.5.
TEST(MySqlVersionShape, ServerAndNumberFromTheVersionText) {
  const std::pair<const char*, const char*> cases[] = {
      {"8.0.36", "MySQL 8.0.36"},
      {"8.0.36-0ubuntu0.22.04.1", "MySQL 8.0.36"},
      {"10.11.6-MariaDB-0ubuntu0.23.04.1", "MariaDB 10.11.6"},
      {"5.5.5-10.5.8-MariaDB", "MariaDB 10.5.8"},
      {"5.5.5-8.0.1", "MySQL 5.5.5"},
  };
  for (const auto& [text, shaped] : cases) EXPECT_EQ(shape_mysql_version(text), shaped) << text;
}

using MySqlEngineTest = test_mysql::MySqlDatabaseTest;

TEST_F(MySqlEngineTest, TheVersionIsReadOnceAndOpeningNeedsNoPooledConnection) {
  MySqlEngine& opened = engine();
  EXPECT_EQ(opened.kind(), EngineKind::MySql);
  // Opening has already talked to the server, yet the pool is still empty. This must be checked
  // before the first query, which may add a connection.
  EXPECT_EQ(opened.pool()->size(), 0u);
  auto version = run(opened.server_version());
  ASSERT_TRUE(version) << debug_string(version.error());
  EXPECT_TRUE(version->starts_with("MariaDB 10.11.")) << *version;
  EXPECT_EQ(opened.version().get(), *version);
  EXPECT_EQ(opened.debug_string().find(my_.password), std::string::npos);
}

TEST_F(MySqlEngineTest, AScriptEndingInsideATransactionIsRolledBackWithAWarning) {
  exec({"CREATE TABLE t (a INT) ENGINE=InnoDB"});
  auto open = run_script("START TRANSACTION;\nINSERT INTO t VALUES (1);");
  ASSERT_TRUE(open.summary) << debug_string(open.summary.error());
  // No statement failed, so there is no stopping place; the open transaction is reported by the
  // warning alone.
  EXPECT_EQ(open.summary->stopped_at, std::nullopt);
  EXPECT_EQ(warnings(open.events),
            std::vector<std::string>{"The script ended inside a transaction. It was rolled back, so nothing in it was saved."});
  // The count is read after the run has ended, so 0 shows that the insert was really undone.
  EXPECT_EQ(value("SELECT COUNT(*) FROM t"), "0");

  // A run without write permission is never probed.
  auto read_only = run_script("START TRANSACTION READ ONLY;\nSELECT 1;", 0);
  ASSERT_TRUE(read_only.summary);
  EXPECT_TRUE(warnings(read_only.events).empty());
}

TEST_F(MySqlEngineTest, ScriptsKeepTenThousandRowsAndReportTheResultsOfACall) {
  // Crossing the ten digits with themselves four times gives 0 to 9999, and the extra insert of
  // 10000 makes 10001 rows. That is one more than a run keeps, the smallest table that shows
  // truncation.
  exec({"CREATE TABLE d (i INT)", "INSERT INTO d VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)",
        "CREATE TABLE n (i INT)",
        "INSERT INTO n SELECT a.i + 10 * b.i + 100 * c.i + 1000 * e.i FROM d a, d b, d c, d e",
        "INSERT INTO n VALUES (10000)",
        "CREATE PROCEDURE two() BEGIN SELECT 1 AS a; SELECT 2 AS b; END"});
  auto result = run_script("SELECT i FROM n;\nCALL two();\nSELECT COUNT(*) FROM n;");
  ASSERT_TRUE(result.summary) << debug_string(result.summary.error());
  EXPECT_EQ(result.summary->stopped_at, std::nullopt);
  EXPECT_FALSE(result.summary->connection_lost);
  const StatementOutcome* capped = finished_outcome(result.events, 0);
  ASSERT_NE(capped, nullptr);
  const auto& rows = std::get<RowsOutcome>(capped->result);
  EXPECT_EQ(rows.rows.size(), 10000u);
  EXPECT_TRUE(rows.truncated);
  bool extra_seen = false;
  for (const auto& event : result.events) {
    if (const auto* extra = std::get_if<RunEvent::ExtraResults>(&event.value)) {
      // The procedure returns two result sets. The first belongs to the outcome of the CALL
      // itself, so the event for statement 1 carries just the second, whose single row is "2".
      extra_seen = extra->index == 1 && extra->sets.size() == 1 &&
                   extra->sets[0].rows == std::vector<Row>{{std::string("2")}};
    }
  }
  EXPECT_TRUE(extra_seen);
  // The statement after the CALL must get its own answer, so nothing of the procedure's results
  // may be left unread on the connection. The count is 10001 because the cap limits the rows kept,
  // not the table.
  const StatementOutcome* counted = finished_outcome(result.events, 2);
  ASSERT_NE(counted, nullptr);
  EXPECT_EQ(std::get<RowsOutcome>(counted->result).rows, (std::vector<Row>{{std::string("10001")}}));
}

// Waits until the server runs `query` on some connection, or a minute passes.
base::Async<void> wait_until_running(MySqlConnection& watcher, std::string query) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string sql = "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO = ?";
    // The text and the parameters are moved into the call, so they are built anew on each turn.
    std::vector<std::optional<std::string>> params{query};
    auto found = co_await mysql_fetch_rows(watcher, std::move(sql), std::move(params));
    if (found && !found->rows.empty()) co_return;
    co_await base::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(MySqlEngineTest, KillQueryStopsASleepingScriptAndPooledWork) {
  MySqlEngine& opened = engine();
  // The watcher has a connection of its own, because the ones under test are busy sleeping.
  auto watcher = run(MySqlConnection::connect(options()));
  ASSERT_TRUE(watcher);
  const auto statements = split_statements("SELECT SLEEP(600);\nSELECT 1;", SqlDialect::MySql, true, false);
  // The channel is unbounded, so the script never waits for its events to be read; this test does
  // not read them.
  auto [sender, receiver] = base::unbounded_channel<RunEvent>();
  const auto started = std::chrono::steady_clock::now();
  // The coroutine takes what it uses as parameters, which live in its frame; captures would live
  // in the lambda object instead.
  auto summary = run([](MySqlEngine& engine, std::span<const ScriptStatement> statements,
                        base::UnboundedSender<RunEvent> sender,
                        MySqlConnection& watcher) -> base::Async<Result<RunSummary>> {
    base::CancelHandle handle;
    // The script runs as a task of its own, so that this coroutine can watch the server and cancel
    // meanwhile.
    auto task = base::spawn(co_await boost::asio::this_coro::executor,
                            engine.run_script(statements, 1, 2, handle, std::move(sender)));
    // Cancelling before the server runs the statement would test a script stopped early, not the
    // killing of a running query.
    co_await wait_until_running(watcher, "SELECT SLEEP(600)");
    handle.cancel();
    auto joined = co_await std::move(task).join();
    // Two layers of failure are told apart here: joined fails when the task itself did not finish,
    // while the result inside it is the script's own.
    if (!joined) co_return fail(VeskError::other(joined.error().message()));
    co_return std::move(*joined);
  }(opened, statements, std::move(sender), *watcher));
  // Far less than the sleep's ten minutes, however loaded the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(300));
  ASSERT_TRUE(summary) << debug_string(summary.error());
  // A cancelled script is not an error: its summary arrives with the flag set, and index 0 names
  // the sleep as the statement where it stopped.
  EXPECT_TRUE(summary->cancelled);
  EXPECT_EQ(summary->stopped_at, std::optional<std::size_t>(0));

  const auto pooled_start = std::chrono::steady_clock::now();
  auto slept = run([](MySqlEngine& engine, MySqlConnection& watcher) -> base::Async<Result<std::vector<RawRow>>> {
    base::CancelHandle handle;
    auto sleep = [](MySqlEngine& engine, base::CancelHandle handle) -> base::Async<Result<std::vector<RawRow>>> {
      // query_rows takes no cancel handle, so the scope ties the handle to whatever runs inside
      // it. The cast is there because pooled queries read text columns only.
      co_return co_await base::with_cancel_scope(handle, engine.query_rows("SELECT CAST(SLEEP(600) AS CHAR)", {}));
    };
    auto task = base::spawn(co_await boost::asio::this_coro::executor, sleep(engine, handle));
    co_await wait_until_running(watcher, "SELECT CAST(SLEEP(600) AS CHAR)");
    handle.cancel();
    auto joined = co_await std::move(task).join();
    if (!joined) co_return fail(VeskError::other(joined.error().message()));
    co_return std::move(*joined);
  }(opened, *watcher));
  EXPECT_LT(std::chrono::steady_clock::now() - pooled_start, std::chrono::seconds(300));
  // An interrupted SLEEP may end as a result or as an error; an error is "Stopped".
  if (!slept) {
    EXPECT_EQ(slept.error().kind, ErrorKind::Cancelled);
    EXPECT_EQ(slept.error().message, "Stopped");
  }
  // The pool must still serve a query after one of its statements was killed.
  auto again = run(opened.query_rows("SELECT 'again'", {}));
  ASSERT_TRUE(again);
  watcher->close();
}

TEST_F(MySqlEngineTest, PooledQueriesReadTextOnlyAndStopWithThePool) {
  MySqlEngine& opened = engine();
  // The second parameter is the text "41"; the server converts it for the addition and the cast
  // turns 42 back into text.
  auto rows = run(opened.query_rows("SELECT CAST(? AS CHAR), NULL, CAST(? + 1 AS CHAR)", {"x", "41"}));
  ASSERT_TRUE(rows) << debug_string(rows.error());
  EXPECT_EQ(*rows, (std::vector<RawRow>{{std::string("x"), std::nullopt, std::string("42")}}));
  // Without a cast, an integer column is refused and not converted, and the detail names the
  // column.
  auto integer = run(opened.query_rows("SELECT 1 AS id", {}));
  ASSERT_FALSE(integer);
  EXPECT_EQ(integer.error().kind, ErrorKind::Other);
  const std::string detail = integer.error().detail.value_or("");
  EXPECT_TRUE(detail.starts_with("error occurred while decoding column \"id\": mismatched types; ")) << detail;

  auto changed = run(opened.execute_cancelable("CREATE TABLE t (a INT)"));
  ASSERT_TRUE(changed);
  // The value is the number of rows changed. A failure becomes 0 and so fails the comparison with
  // 2.
  EXPECT_EQ(run(opened.execute_cancelable("INSERT INTO t VALUES (1), (2)")).value_or(0), 2u);

  // The handle is cancelled before the work begins. The insert must then not reach the table,
  // which the count of 2 below confirms.
  base::CancelHandle early;
  early.cancel();
  auto stopped = run(base::with_cancel_scope(early, opened.execute_cancelable("INSERT INTO t VALUES (3)")));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "Stopped");
  EXPECT_EQ(value("SELECT COUNT(*) FROM t"), "2");

  run(opened.close_pool());
  // A closed pool opens no new connection for a late query; it answers with Lost.
  auto closed = run(opened.query_rows("SELECT 'x'", {}));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, ErrorKind::Lost);
}

// The engine's probe and its pooled connections open through the one
// connect, so a TLS mode holds for both.
TEST(MySqlEngineTls, AModeNeedingTlsRefusesAServerWithoutItAndEncryptsThePooledConnections) {
  VESK_REQUIRE_MYSQL(plain);
  VESK_REQUIRE_MYSQL_TLS(tls);
  const auto spec_for = [](const test::ServerSettings& server, SslMode mode) {
    ConnectionSpec spec;
    spec.engine = EngineKind::MySql;
    spec.host = server.host;
    spec.port = server.port;
    spec.user = server.user;
    spec.database = server.database;
    spec.ssl = mode;
    if (!server.ca_file.empty()) spec.tls.ca_file = server.ca_file;
    return spec;
  };
  // These are the modes that insist on TLS. Preferred is not among them, as it may go on without
  // encryption.
  for (const SslMode mode : {SslMode::Require, SslMode::VerifyCa, SslMode::VerifyFull}) {
    SCOPED_TRACE(static_cast<int>(mode));
    auto refused = run(open_engine_connection(spec_for(plain, mode), plain.password));
    // The login is the plain server's own, so what stands in the way is the missing TLS, as the
    // error kind shows.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Tls) << debug_string(refused.error());
    EXPECT_EQ(refused.error().message, "Could not reach the server");

    auto opened = run(open_engine_connection(spec_for(tls, mode), tls.password));
    ASSERT_TRUE(opened) << debug_string(opened.error());
    Engine& engine = **opened;
    // SSL_CIPHER is empty in an unencrypted session. The query goes through query_rows, so it
    // describes a pooled connection and not the one that probed the server.
    auto rows = run(engine.query_rows(
        "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'SSL_CIPHER'", {}));
    ASSERT_TRUE(rows) << debug_string(rows.error());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_NE((*rows)[0][0].value_or(""), "");
    // Each mode opens an engine of its own, so its pool is closed before the next turn.
    run(engine.close_pool());
  }
}

}  // namespace
}  // namespace vesk::core
