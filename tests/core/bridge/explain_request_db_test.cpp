// Plans through the core on real databases: on a connection, on a query
// tab's SQL session (which sees what that session made), refused for a
// session of another connection, and stopped by a cancel of their run
// without leaving an analyzed change behind or breaking the tab's
// transaction.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/async/mpsc_channel.h"
#include "base/async/timeout.h"
#include "base/runtime/runtime.h"
#include "core/bridge/core_client.h"
#include "core/bridge/live_core_test.h"
#include "base/async/sleep.h"
#include "core/driver/pg_connection.h"
#include "core/driver/sqlite_connection.h"
#include "core/engines/postgres/pg_queries.h"
#include "support/sqlite_file.h"
#include "support/driver_test_support.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace vesk::core {
namespace {

using namespace std::chrono_literals;

class ExplainRequestDbTest : public LiveCoreTest {
 protected:
  std::uint64_t open_session(std::uint64_t connection) {
    const std::uint8_t transaction_commands = 1;
    const std::uint8_t writable = 2;
    auto opened = reply_as<OpenedSqlSession>(ask(requests::OpenSqlSession{connection, transaction_commands, writable}));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
    return opened ? opened->session : 0;
  }

  // Runs the statements on the session; gives the first cell of the last
  // result set, or the last error's message.
  std::string run_on_session(std::uint64_t session, std::vector<std::string> texts) {
    std::vector<ScriptStatement> statements;
    for (auto& text : texts) statements.push_back(ScriptStatement{std::move(text), 1, 1});
    auto [events, receiver] = base::unbounded_channel<RunEvent>();
    auto ran = ask(requests::RunOnSession{session, client_->next_run_id(), events, std::move(statements), true});
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
    std::string last;
    while (auto event = receiver.try_recv()) {
      const auto* finished = std::get_if<RunEvent::StatementFinished>(&event->value);
      if (finished == nullptr) continue;
      if (const VeskError* error = finished->result.error()) last = error->message;
      if (const StatementOutcome* outcome = finished->result.outcome()) {
        if (const auto* rows = std::get_if<RowsOutcome>(&outcome->result); rows && !rows->rows.empty()) {
          last = rows->rows.front().front().value_or("NULL");
        }
      }
    }
    return last;
  }

  requests::Explain explain(std::uint64_t connection, std::string sql, std::optional<std::uint64_t> session = {}) {
    return requests::Explain{connection, client_->next_run_id(), std::move(sql), false, std::nullopt, session};
  }

};

TEST_F(ExplainRequestDbTest, SqlitePlansOnTheConnectionAndOnASessionOfItOnly) {
  test::TempDir dir;
  const std::string path = (dir.path() / "plans.db").string();
  test::make_sqlite_file(path, "CREATE TABLE t (a int, b int); CREATE INDEX i ON t (a)");
  ConnectionSpec spec;
  spec.engine = EngineKind::Sqlite;
  spec.file = path;
  const std::uint64_t connection = open(spec, std::nullopt);
  const std::uint64_t other = open(spec, std::nullopt);

  auto plan = reply_as<ExplainPlan>(ask(explain(connection, "SELECT * FROM t WHERE a = 1")));
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->statement, "EXPLAIN QUERY PLAN SELECT * FROM t WHERE a = 1");
  ASSERT_EQ(plan->nodes.size(), 1u) << plan->native;
  EXPECT_EQ(plan->nodes[0].title, "SEARCH t USING INDEX i (a=?)");

  // A temporary table lives in the session that made it, so only a plan on
  // that session can see it.
  const std::uint64_t session = open_session(connection);
  run_on_session(session, {"CREATE TEMP TABLE scratch (x int)"});
  auto on_session = reply_as<ExplainPlan>(ask(explain(connection, "SELECT * FROM scratch", session)));
  ASSERT_TRUE(on_session) << on_session.error().message;
  ASSERT_EQ(on_session->nodes.size(), 1u) << on_session->native;
  EXPECT_EQ(on_session->nodes[0].title, "SCAN scratch");
  auto off_session = ask(explain(connection, "SELECT * FROM scratch"));
  ASSERT_FALSE(off_session);
  EXPECT_EQ(off_session.error().message, "That table does not exist");

  expect_error(ask(explain(other, "SELECT * FROM scratch", session)), ErrorKind::Lost, "That connection is closed");
  expect_error(ask(explain(connection, "SELECT 1; SELECT 2")), ErrorKind::Other,
               "Explain one complete statement at a time");

  ASSERT_TRUE(ask(requests::CloseConnection{connection}));
  expect_error(ask(explain(connection, "SELECT 1")), ErrorKind::Lost, "That connection is closed");
  expect_error(ask(explain(other, "SELECT 1", session)), ErrorKind::Lost, "This SQL session is closed");
  EXPECT_TRUE(reply_as<ExplainPlan>(ask(explain(other, "SELECT 1"))));
  ASSERT_TRUE(ask(requests::CloseConnection{other}));
}

class ExplainRequestPgTest : public ExplainRequestDbTest {
 protected:
  std::uint64_t open_pg(const test::ServerSettings& pg) {
    ConnectionSpec spec;
    spec.engine = EngineKind::Postgres;
    spec.host = pg.host;
    spec.port = pg.port;
    spec.user = pg.user;
    spec.database = pg.database;
    spec.ssl = SslMode::Off;
    return open(std::move(spec), pg.password);
  }

  // Polls the server's activity view (there is nothing else to wait on)
  // until a statement containing `fragment` runs on another session.
  static void wait_until_running(PgConnection& watcher, const std::string& fragment) {
    for (int attempt = 0; attempt < 1500; ++attempt) {
      std::vector<std::optional<std::string>> params{fragment};
      auto active = test::run(pg_fetch_rows(watcher,
                                            "SELECT 1 FROM pg_stat_activity WHERE state = 'active' AND pid <> "
                                            "pg_backend_pid() AND strpos(query, $1) > 0",
                                            std::move(params)));
      if (active && !active->empty()) return;
      test::run(base::sleep_for(20ms));
    }
    ADD_FAILURE() << "never ran: " << fragment;
  }

  requests::Explain analyze_change(std::uint64_t connection, std::string sql, std::uint64_t session) {
    requests::Explain request = explain(connection, std::move(sql), session);
    request.analyze = true;
    request.write_permission = true;
    return request;
  }
};

TEST_F(ExplainRequestPgTest, ACancelStopsAPlanAndAnAnalyzedChangeNeverOutlivesIt) {
  VESK_REQUIRE_POSTGRES(pg);
  auto watcher = test::run(PgConnection::connect(test::pg_options(pg)));
  ASSERT_TRUE(watcher);
  const std::uint64_t connection = open_pg(pg);
  const std::string tag = std::to_string(::getpid());

  // On the connection: the running EXPLAIN is stopped on the server.
  requests::Explain sleeping = explain(connection, "SELECT pg_sleep(60), " + tag + " AS on_connection");
  sleeping.analyze = true;
  const std::uint64_t sleeping_run = sleeping.run_id;
  auto running = send(std::move(sleeping));
  wait_until_running(*watcher, tag + " AS on_connection");
  EXPECT_TRUE(ask(requests::Cancel{sleeping_run}));
  auto stopped = wait(std::move(running));
  ASSERT_FALSE(stopped);
  EXPECT_NE(stopped.error().detail.value_or("").find("canceling statement"), std::string::npos) << debug_string(stopped.error());

  // Inside the tab's open transaction an analyzed change runs under a
  // savepoint that is rolled back: when it completes, when it is cancelled
  // while it runs, and when it is cancelled before it could start.
  const std::uint64_t session = open_session(connection);
  run_on_session(session, {"BEGIN", "CREATE TEMP TABLE kept (x int)", "INSERT INTO kept VALUES (1), (2)"});
  requests::Explain deleting = explain(connection, "DELETE FROM kept", session);
  deleting.analyze = true;
  expect_error(ask(deleting), ErrorKind::ReadOnly, "Analyzing a data change runs it, so it needs write permission");
  auto analyzed = reply_as<ExplainPlan>(ask(analyze_change(connection, "DELETE FROM kept", session)));
  ASSERT_TRUE(analyzed) << analyzed.error().message;
  EXPECT_TRUE(analyzed->analyzed);
  EXPECT_EQ(run_on_session(session, {"SELECT count(*) FROM kept"}), "2");

  requests::Explain slow =
      analyze_change(connection, "DELETE FROM kept WHERE pg_sleep(60)::text = '" + tag + "on_session'", session);
  const std::uint64_t slow_run = slow.run_id;
  running = send(std::move(slow));
  wait_until_running(*watcher, tag + "on_session");
  EXPECT_TRUE(ask(requests::Cancel{slow_run}));
  stopped = wait(std::move(running));
  ASSERT_FALSE(stopped);
  EXPECT_NE(stopped.error().detail.value_or("").find("canceling statement"), std::string::npos) << debug_string(stopped.error());
  EXPECT_EQ(run_on_session(session, {"SELECT count(*) FROM kept"}), "2");

  // The tab's own run holds the session (it waits on a lock the test holds),
  // so the plan queued behind it is cancelled before anything of it ran.
  const std::string lock = "SELECT pg_advisory_xact_lock(" + tag + ")";
  ASSERT_TRUE(test::run(watcher->execute("SELECT pg_advisory_lock(" + tag + ")")));
  std::vector<ScriptStatement> locking{ScriptStatement{lock, 1, 1}};
  auto [events, ignored] = base::unbounded_channel<RunEvent>();
  auto tab_run = send(requests::RunOnSession{session, client_->next_run_id(), events, std::move(locking), true});
  wait_until_running(*watcher, lock);
  requests::Explain queued = analyze_change(connection, "DELETE FROM kept", session);
  const std::uint64_t queued_run = queued.run_id;
  running = send(std::move(queued));
  EXPECT_TRUE(ask(requests::Cancel{queued_run}));
  ASSERT_TRUE(test::run(watcher->execute("SELECT pg_advisory_unlock(" + tag + ")")));
  EXPECT_TRUE(wait(std::move(tab_run)));
  expect_error(wait(std::move(running)), ErrorKind::Other,
               "The engine returned no plan rows or execution was canceled");
  EXPECT_EQ(run_on_session(session, {"COMMIT", "SELECT count(*) FROM kept"}), "2");
  ASSERT_TRUE(ask(requests::CloseConnection{connection}));
}

}  // namespace
}  // namespace vesk::core
