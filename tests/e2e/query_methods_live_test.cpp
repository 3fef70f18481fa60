// Query tabs through the real server's "/ws" on the PostgreSQL and MariaDB
// test servers: a script's statements and its end pushed once each and in
// order, even when the last ones finish after the run's job ended; the
// questions a run asks first; a busy tab; held results paged and
// superseded by a newer run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/query_socket_fixture.h"

namespace {

using vesk::base::json::Value;
using vesk::test::json_text;
using vesk::test::member;

// The test parameter. It selects the environment variable with the server's address, the engine
// name given to connect_server and the spelling of the sleep statement.
enum class Server { Postgres, MariaDb };

// Runs each test below once per engine on top of the shared socket fixture. SetUp connects to the
// server under test and keeps the handle in conn_, and the helpers build requests from it. Job ids
// and states travel as JSON text, so strings keep their quotes when compared and ids can be
// spliced straight into the next request.
class QueryMethodsLive : public vesk::test::QuerySocketFixture, public ::testing::WithParamInterface<Server> {
 protected:
  void SetUp() override {
    const bool postgres = GetParam() == Server::Postgres;
    const char* address = std::getenv(postgres ? "VESK_TEST_PG" : "VESK_TEST_MYSQL");
    // Without an address the test is skipped, except where CI is exactly "true": there it fails,
    // so a missing server cannot go unnoticed. FAIL and GTEST_SKIP both return at once, before the
    // fixture has started anything.
    if (!address) {
      const char* ci = std::getenv("CI");
      if (ci && std::string_view(ci) == "true") FAIL() << "the test server of this engine is not set";
      GTEST_SKIP() << "the test server of this engine is not set";
    }
    QuerySocketFixture::SetUp();
    conn_ = connect_server("Live", postgres ? "postgres" : "mysql", address);
    // Stops before the test body when no handle came back; each request would otherwise carry a
    // broken conn.
    ASSERT_NE(conn_, "(absent)");
  }
  // GoogleTest calls TearDown even after SetUp failed or skipped. server_ is then still null and
  // the base has nothing to take down.
  void TearDown() override {
    if (server_) QuerySocketFixture::TearDown();
  }

  std::string tab(int number) const { return R"({"conn":)" + conn_ + R"(,"tab":)" + std::to_string(number) + "}"; }
  std::string sleep_sql(std::string_view seconds) const {
    return GetParam() == Server::Postgres ? "SELECT pg_sleep(" + std::string(seconds) + ")"
                                          : "SELECT SLEEP(" + std::string(seconds) + ")";
  }
  // A run of the whole text that started: its job id.
  std::string start(int tab_number, const std::string& sql) {
    // The SQL goes into the JSON unescaped, so it must hold no double quotes or backslashes.
    Value started = ask("runQuery", R"({"conn":)" + conn_ + R"(,"tab":)" + std::to_string(tab_number) +
                                        R"(,"sql":")" + sql + R"(","scope":"all","atomic":false})");
    EXPECT_EQ(json_text(member(member(&started, "result"), "status")), R"("started")") << json_text(&started);
    return json_text(member(member(&started, "result"), "jobId"));
  }
  // Waits for the job to end and gives its state with the JSON quotes, such as "completed" in
  // quotes. "(none)" stands for a push that did not come.
  std::string ended_state(const std::string& job) {
    const Value* ended = wait_push("job.ended", job);
    return ended ? json_text(member(member(member(ended, "data"), "outcome"), "state")) : "(none)";
  }

  std::string conn_;
};

// Late statements are those still settling when the job ends; whichever
// path they take, the tab sees each one once, in order, before the end.
TEST_P(QueryMethodsLive, AScriptsStatementsArriveOnceInOrderBeforeItsEnd) {
  // The second statement holds the script up for 0.2 seconds; the last two then finish almost
  // together, close to the job's end. The outcome depends on timing, hence several rounds.
  const std::string script = "SELECT 1 AS a; " + sleep_sql("0.2") + "; SELECT 3 AS c; SELECT 4 AS d";
  for (int round = 0; round < 3; ++round) {
    const std::string job = start(1, script);
    ASSERT_NE(wait_push("run.ended", job), nullptr);
    std::vector<std::string> order;
    // The pushes of earlier rounds are in the list too, so they are filtered by job id.
    for (const Value& push : pushes()) {
      if (json_text(member(member(&push, "data"), "jobId")) != job) continue;
      const std::string event = json_text(member(&push, "event"));
      if (event == R"("run.statement")") order.push_back(json_text(member(member(&push, "data"), "index")));
      if (event == R"("run.ended")") {
        order.push_back("end");
        EXPECT_EQ(json_text(member(member(member(&push, "data"), "outcome"), "state")), R"("completed")");
        EXPECT_NE(json_text(member(member(&push, "data"), "summary")), "null");
      }
    }
    // One comparison covers both rules: a statement pushed twice, out of order or after the end
    // would change the list.
    EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "2", "3", "end"}));
    EXPECT_EQ(ended_state(job), R"("completed")");
    // Index 3 is the fourth statement, SELECT 4, whose value is returned as the string "4".
    const std::string ref = R"({"conn":)" + conn_ + R"(,"tab":1,"run":)" + job + R"(,"index":3,"offset":0,"limit":5})";
    Value rows = ask("resultRows", ref);
    EXPECT_EQ(json_text(member(member(&rows, "result"), "rows")), R"([["4"]])") << json_text(&rows);
  }
}

TEST_P(QueryMethodsLive, RunsThatAskFirst) {
  // Names are listed in the order they appear in the text, so :b comes before :a.
  Value params = ask("runQuery", run_params(conn_, 1, "SELECT :b AS b, :a AS a"));
  EXPECT_EQ(json_text(member(&params, "result")), R"({"status":"needsParams","names":[":b",":a"],"remembered":{}})");
  Value given = ask("runQuery", run_params(conn_, 1, "SELECT :b AS b, :a AS a", R"(,"params":{":b":"2",":a":"x"})"));
  const std::string job = json_text(member(member(&given, "result"), "jobId"));
  EXPECT_EQ(ended_state(job), R"("completed")");
  // A DELETE without a WHERE is answered with a question instead of a started run.
  Value confirm = ask("runQuery", run_params(conn_, 1, "DELETE FROM vt_nothing_here"));
  EXPECT_EQ(json_text(member(member(&confirm, "result"), "status")), R"("needsConfirm")") << json_text(&confirm);
}

TEST_P(QueryMethodsLive, ABusyTabRefusesASecondRunAndATransactionUntilStopped) {
  // Sixty seconds outlast the checks that follow, so a run that ends here was stopped and did not
  // finish by itself.
  const std::string job = start(1, sleep_sql("60"));
  const std::string other = start(2, sleep_sql("60"));
  EXPECT_EQ(outcome(ask("runQuery", run_params(conn_, 1, "SELECT 1"))),
            R"("refused": "This tab is already running a query.")");
  EXPECT_EQ(outcome(ask("beginTx", tab(1))), R"("refused": "A query is running in this tab. Stop it first.")");
  EXPECT_EQ(result_of("stopRun", tab(1)), R"({"stopped":1})");
  // The end must be awaited before beginTx below, which is refused while the tab's query is still
  // running.
  EXPECT_EQ(ended_state(job), R"("cancelled")");
  Value still = ask("runState", tab(2));
  EXPECT_EQ(json_text(member(member(&still, "result"), "running")), "true");
  EXPECT_EQ(result_of("stopRun", tab(2)), R"({"stopped":1})");
  EXPECT_EQ(ended_state(other), R"("cancelled")");
  EXPECT_EQ(outcome(ask("beginTx", tab(1))), "ok");
  EXPECT_EQ(outcome(ask("rollback", tab(1))), "ok");
}

TEST_P(QueryMethodsLive, AHeldResultIsPagedUntilANewerRunSupersedesIt) {
  const std::string run = start(1, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 25) "
                                   "SELECT x FROM c");
  ASSERT_EQ(ended_state(run), R"("completed")");
  const std::string ref = R"({"conn":)" + conn_ + R"(,"tab":1,"run":)" + run + R"(,"index":0)";
  // Of 25 rows, offset 20 with limit 10 leaves the five from 21 to 25. A limit of 0 still gives
  // one row, and an offset of 100, past the end, gives no rows and is reported as 0.
  const struct {
    std::string window, rows, offset;
  } pages[] = {
      {R"("offset":20,"limit":10)", R"([["21"],["22"],["23"],["24"],["25"]])", "20"},
      {R"("offset":0,"limit":0)", R"([["1"]])", "0"},
      {R"("offset":100,"limit":10)", "[]", "0"},
  };
  for (const auto& page : pages) {
    Value got = ask("resultRows", ref + "," + page.window + "}");
    EXPECT_EQ(json_text(member(member(&got, "result"), "rows")), page.rows) << page.window;
    EXPECT_EQ(json_text(member(member(&got, "result"), "offset")), page.offset) << page.window;
    EXPECT_EQ(json_text(member(member(&got, "result"), "total")), "25") << page.window;
  }
  ASSERT_EQ(ended_state(start(1, "SELECT 1")), R"("completed")");
  EXPECT_EQ(outcome(ask("resultRows", ref + R"(,"offset":0,"limit":5})")),
            R"("superseded": "That run's results are no longer held. Run the query again.")");
}

// The lambda ends the test names in Postgres or MariaDb instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Servers, QueryMethodsLive, ::testing::Values(Server::Postgres, Server::MariaDb),
                         [](const auto& info) { return info.param == Server::Postgres ? "Postgres" : "MariaDb"; });

}  // namespace
