// Query tabs over "/ws" on the PostgreSQL and MariaDB test servers, each
// test in a database of its own: a tab transaction in which a statement
// failed and a commit follows, read back from another connection; and
// stopRun ending the tab's fetch while a search and another tab's run go on;
// an open transaction whose session the server ended, reported discarded;
// a COMMIT cut by a forced disconnect, answered for what it became; and a
// stop that cut a statement, or came once every statement had done its
// work, told apart in the job, the summary and the history.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/url/url.hpp>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/live_sql_server.h"
#include "e2e/query_socket_fixture.h"
#include "support/process.h"

namespace {

using vesk::base::json::Value;
using vesk::test::ChildProcess;
using vesk::test::json_text;
using vesk::test::LiveSqlServer;
using vesk::test::member;
using vesk::test::SqlServer;

class QueryTabLive : public vesk::test::QuerySocketFixture, public ::testing::WithParamInterface<SqlServer> {
 protected:
  void SetUp() override {
    auto live = LiveSqlServer::for_test(GetParam());
    if (!live) return;
    live_ = *live;
    static int made = 0;
    db_ = "vt_qtab_" + std::to_string(::getpid()) + "_" + std::to_string(++made);
    live_.run("DROP DATABASE IF EXISTS " + db_ + "; CREATE DATABASE " + db_ + ";");
    QuerySocketFixture::SetUp();
    boost::urls::url url(*boost::urls::parse_uri(live_.address));
    url.set_path("/" + db_);
    conn_ = connect_server("Tab", live_.engine_word(), url.buffer());
    ASSERT_NE(conn_, "(absent)");
  }
  void TearDown() override {
    if (server_) QuerySocketFixture::TearDown();
    if (!db_.empty()) live_.run("DROP DATABASE IF EXISTS " + db_ + ";");
  }

  std::string tab(const std::string& number) const { return R"({"conn":)" + conn_ + R"(,"tab":)" + number + "}"; }
  // A run of the whole text on the tab that started: its job id.
  std::string start(const std::string& tab_number, std::string_view sql) {
    Value started = ask("runQuery", R"({"conn":)" + conn_ + R"(,"tab":)" + tab_number + R"(,"sql":")" +
                                        std::string(sql) + R"(","scope":"all","atomic":false})");
    EXPECT_EQ(json_text(member(member(&started, "result"), "status")), R"("started")") << json_text(&started);
    return json_text(member(member(&started, "result"), "jobId"));
  }
  std::string job_end(const std::string& job) {
    const Value* ended = wait_push("job.ended", job);
    return ended ? json_text(member(member(member(ended, "data"), "outcome"), "state")) : "(none)";
  }
  std::string transaction_of(const std::string& tab_number) {
    Value state = ask("transactionState", tab(tab_number));
    return json_text(member(member(member(&state, "result"), "transaction"), "state"));
  }
  // The tab's mark in the newest workspace push.
  std::string pushed_mark(const std::string& tab_id) const {
    std::string mark = "(none)";
    for (const Value& push : pushes()) {
      if (json_text(member(&push, "event")) != R"("workspace")") continue;
      const Value* tabs = member(member(&push, "data"), "tabs");
      if (!tabs || !tabs->is_array()) continue;
      for (const Value& entry : tabs->as_array()) {
        if (json_text(member(&entry, "id")) == tab_id) mark = json_text(member(&entry, "transaction"));
      }
    }
    return mark;
  }
  bool mark_becomes(const std::string& tab_id, const std::string& mark) {
    return socket_->wait_push([&](const Value&) { return pushed_mark(tab_id) == mark; }, "the tab's mark") != nullptr;
  }
  // Waits until `count` sessions of the test's database wait on a lock; on
  // MariaDB a search first reads the tables of every database the server
  // shows, so a loaded server may take a while.
  bool lock_waiters_reach(int count) {
    const std::string sql =
        live_.postgres()
            ? "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = '" + db_ + "';"
            : "SELECT count(*) FROM information_schema.processlist WHERE db = '" + db_ +
                  "' AND state LIKE 'Waiting for table%' AND id <> CONNECTION_ID();";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < give_up) {
      const std::string waiting = live_.run(sql, db_);
      if (!waiting.empty() && std::stoi(waiting) >= count) return true;
    }
    return false;
  }

  LiveSqlServer live_;
  std::string db_;
  std::string conn_;
};

// PostgreSQL aborts the transaction at the failed statement, so the commit
// is refused and only a rollback ends it, keeping nothing; MariaDB keeps the
// transaction open, and the commit keeps the statements that succeeded.
TEST_P(QueryTabLive, ACommitAfterAFailedStatement) {
  live_.run("CREATE TABLE ledger (id INT PRIMARY KEY, note VARCHAR(20));", db_);
  Value opened = ask("openTab", R"({"connection":)" + saved_ids_.back() + R"(,"kind":"query"})");
  ASSERT_EQ(outcome(opened), "ok") << json_text(&opened);
  const std::string id = json_text(member(member(&opened, "result"), "id"));

  EXPECT_EQ(result_of("beginTx", tab(id)),
            R"({"transaction":{"state":"open","pendingStatements":0,"sessionOpen":true,"notice":null},"warnings":[]})");
  ASSERT_TRUE(mark_becomes(id, "true"));
  EXPECT_EQ(job_end(start(id, "INSERT INTO ledger VALUES (1, 'first')")), R"("completed")");
  const std::string failing = start(id, "INSERT INTO ledger VALUES (1, 'again')");
  const Value* ended = wait_push("run.ended", failing);
  ASSERT_NE(ended, nullptr);
  const Value* statement = nullptr;
  for (const Value& push : pushes()) {
    if (json_text(member(&push, "event")) == R"("run.statement")" &&
        json_text(member(member(&push, "data"), "jobId")) == failing) {
      statement = member(member(&push, "data"), "result");
    }
  }
  ASSERT_NE(statement, nullptr);
  EXPECT_NE(json_text(member(statement, "error")), "null") << json_text(statement);
  const std::string after_failure = live_.postgres() ? R"("failed")" : R"("open")";
  EXPECT_EQ(json_text(member(member(member(ended, "data"), "transaction"), "state")), after_failure)
      << json_text(ended);
  ASSERT_NE(wait_push("job.ended", failing), nullptr);
  EXPECT_EQ(transaction_of(id), after_failure);
  // A failed transaction still holds the tab's session: its mark stays on.
  EXPECT_EQ(pushed_mark(id), "true");
  EXPECT_EQ(live_.run("SELECT count(*) FROM ledger;", db_), "0\n");

  if (live_.postgres()) {
    EXPECT_EQ(outcome(ask("commit", tab(id))), R"("refused": "The transaction failed. Roll it back.")");
    EXPECT_EQ(transaction_of(id), R"("failed")");
    EXPECT_EQ(result_of("rollback", tab(id)),
              R"({"transaction":{"state":"idle","pendingStatements":0,"sessionOpen":true,"notice":null},"warnings":[]})");
    EXPECT_EQ(live_.run("SELECT count(*) FROM ledger;", db_), "0\n");
  } else {
    EXPECT_EQ(result_of("commit", tab(id)),
              R"({"transaction":{"state":"idle","pendingStatements":0,"sessionOpen":true,"notice":null},"warnings":[]})");
    EXPECT_EQ(live_.run("SELECT id, note FROM ledger;", db_), "1\tfirst\n");
  }
  ASSERT_TRUE(mark_becomes(id, "false"));
  // The tab is free for a new transaction on the same session.
  EXPECT_EQ(outcome(ask("beginTx", tab(id))), "ok");
  EXPECT_EQ(outcome(ask("rollback", tab(id))), "ok");
}

// The tab's fetch waits on a table another session holds, and so does a
// search of the same connection; stopRun ends the fetch alone.
TEST_P(QueryTabLive, StopRunEndsTheTabsFetchButNotASearchOrAnotherTab) {
  const std::string tag = "q" + std::to_string(::getpid());
  live_.run(live_.postgres()
                ? "CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(40));"
                  "INSERT INTO items SELECT g, 'item ' || g FROM generate_series(1, 12000) g;"
                : "CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(40));"
                  "INSERT INTO items SELECT seq, CONCAT('item ', seq) FROM seq_1_to_12000;",
            db_);
  const std::string run = start("1", "SELECT id, name FROM items ORDER BY id");
  ASSERT_EQ(job_end(run), R"("completed")");

  ChildProcess holder(live_.client(db_), live_.options());
  holder.write_input(live_.postgres() ? "BEGIN;\nLOCK TABLE items IN ACCESS EXCLUSIVE MODE;\nSELECT 'held';\n"
                                      : "LOCK TABLES items WRITE;\nSELECT 'held';\n");
  ASSERT_EQ(holder.read_line(), std::optional<std::string>("held"));

  const std::string other = start("2", live_.postgres() ? "SELECT pg_sleep(600)" : "SELECT SLEEP(600)");
  Value searching = ask("searchStart", R"({"conn":)" + conn_ + R"(,"text":")" + tag + R"(","includeViews":false})");
  ASSERT_EQ(outcome(searching), "ok") << json_text(&searching);
  const std::string search = json_text(member(member(&searching, "result"), "searchId"));
  Value fetching = ask("fetchMore", R"({"conn":)" + conn_ + R"(,"tab":1,"run":)" + run + R"(,"index":0})");
  ASSERT_EQ(outcome(fetching), "ok") << json_text(&fetching);
  const std::string fetch = json_text(member(member(&fetching, "result"), "jobId"));
  ASSERT_TRUE(lock_waiters_reach(2)) << "the fetch and the search never reached the held table";

  EXPECT_EQ(result_of("stopRun", tab("1")), R"({"stopped":1})");
  EXPECT_EQ(job_end(fetch), R"("cancelled")");
  Value still = ask("runState", tab("2"));
  EXPECT_EQ(json_text(member(member(&still, "result"), "running")), "true") << json_text(&still);

  holder.write_input(live_.postgres() ? "ROLLBACK;\n" : "UNLOCK TABLES;\n");
  holder.wait();
  const std::string scope = R"("search/)" + search + R"(")";
  ASSERT_NE(socket_->wait_push(
                [&](const Value& push) {
                  return json_text(member(&push, "scope")) == scope &&
                         json_text(member(&push, "event")) == R"("search.ended")";
                },
                "the search's end"),
            nullptr);
  Value state = ask("searchState", R"({"conn":)" + conn_ + R"(,"searchId":)" + search + "}");
  EXPECT_EQ(json_text(member(member(member(&state, "result"), "ended"), "outcome")), R"("completed")")
      << json_text(&state);

  EXPECT_EQ(result_of("stopRun", tab("2")), R"({"stopped":1})");
  EXPECT_EQ(job_end(other), R"("cancelled")");
}

// The server ends the tab's session while its transaction holds a row: the
// tab's next run tells the owner the work was discarded, the tab shows the
// transaction closed, nothing was committed, and the tab runs again.
TEST_P(QueryTabLive, AnOpenTransactionCutByTheServerIsReportedDiscarded) {
  live_.run("CREATE TABLE cut (id INT PRIMARY KEY);", db_);
  ASSERT_EQ(outcome(ask("beginTx", tab("1"))), "ok");
  ASSERT_EQ(job_end(start("1", "INSERT INTO cut VALUES (1)")), R"("completed")");
  const std::string session = live_.run(
      live_.postgres() ? "SELECT pid FROM pg_stat_activity WHERE datname = '" + db_ +
                             "' AND state = 'idle in transaction' AND pid <> pg_backend_pid();"
                       : "SELECT t.trx_mysql_thread_id FROM information_schema.innodb_trx t JOIN "
                         "information_schema.processlist p ON p.id = t.trx_mysql_thread_id WHERE p.db = '" +
                             db_ + "';",
      db_);
  ASSERT_FALSE(session.empty());
  live_.run(live_.postgres() ? "SELECT pg_terminate_backend(" + session.substr(0, session.find('\n')) + ");"
                             : "KILL " + session.substr(0, session.find('\n')) + ";");

  const std::string next = start("1", "SELECT 1");
  ASSERT_NE(wait_push("job.ended", next), nullptr);
  std::string told;
  for (const Value& push : pushes()) {
    if (json_text(member(member(&push, "data"), "jobId")) == next) told += json_text(&push) + "\n";
  }
  EXPECT_NE(told.find("uncommitted work is discarded"), std::string::npos) << told;
  Value state = ask("transactionState", tab("1"));
  EXPECT_EQ(json_text(member(member(&state, "result"), "transaction")),
            R"({"state":"closed","pendingStatements":0,"sessionOpen":false,"notice":"The tab session is closed and )"
            R"(uncommitted work is discarded. Access changed or the connection closed."})")
      << json_text(&state);
  EXPECT_EQ(live_.run("SELECT count(*) FROM cut;", db_), "0\n");
  EXPECT_EQ(job_end(start("1", "SELECT 2")), R"("completed")");
}

// A COMMIT held by a deferred unique check against another session's row,
// cut by a forced disconnect: the answer never reads as a plain success,
// and what it says matches what the database kept.
TEST_P(QueryTabLive, ACommitCutByAForcedDisconnectSaysWhatBecameOfIt) {
  if (!live_.postgres()) GTEST_SKIP() << "MariaDB has no check that makes a COMMIT wait";
  live_.run("CREATE TABLE held (id INT UNIQUE DEFERRABLE INITIALLY DEFERRED);", db_);
  ChildProcess holder(live_.client(db_), live_.options());
  holder.write_input("BEGIN;\nINSERT INTO held VALUES (1);\nSELECT 'held';\n");
  ASSERT_EQ(holder.read_line(), std::optional<std::string>("held"));
  ASSERT_EQ(outcome(ask("beginTx", tab("1"))), "ok");
  ASSERT_EQ(job_end(start("1", "INSERT INTO held VALUES (1)")), R"("completed")");

  const std::uint64_t commit = socket_->send("commit", tab("1"));
  std::string waiting;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (waiting.empty() && std::chrono::steady_clock::now() < limit) {
    waiting = live_.run("SELECT pid FROM pg_stat_activity WHERE datname = '" + db_ +
                            "' AND wait_event_type = 'Lock' AND query = 'COMMIT';",
                        db_);
  }
  ASSERT_FALSE(waiting.empty()) << "the COMMIT never waited on the held row";
  ASSERT_EQ(outcome(ask("disconnect", R"({"id":)" + saved_ids_.back() + R"(,"force":true})")), "ok");
  const Value answer = socket_->reply_to(commit);
  const std::string warnings = json_text(member(member(&answer, "result"), "warnings"));
  holder.write_input("ROLLBACK;\n");
  holder.close_input();
  holder.wait();
  const std::string kept = live_.run("SELECT count(*) FROM held;", db_);
  if (warnings.find("The transaction was not committed.") != std::string::npos) {
    EXPECT_EQ(kept, "0\n");
  } else {
    EXPECT_NE(warnings.find("The connection dropped during COMMIT, so the changes may or may not be saved."),
              std::string::npos)
        << json_text(&answer);
  }
}

// A stop sent while the tab's INSERT runs. Where the server cuts the
// statement the run is cancelled and writes nothing. Where the statement
// outlives the stop (a PostgreSQL function that takes the cancel and still
// returns) the row is in, so the run completed: in its job, its summary and
// its history row alike, with a notice that the stop came too late.
TEST_P(QueryTabLive, AStopReadsAsCancelledOnlyWhenItStoppedAStatement) {
  live_.run("CREATE TABLE landed (tag VARCHAR(20));", db_);
  struct Case {
    std::string tab;
    std::string sql;
    std::string job;
    std::string cancelled;
    std::string history;
    std::string rows;
  };
  std::vector<Case> cases = {
      {"1",
       live_.postgres() ? "INSERT INTO landed SELECT 'cut' FROM pg_sleep(600)"
                        : "INSERT INTO landed SELECT 'cut' FROM (SELECT SLEEP(600)) AS s",
       R"("cancelled")", "true", R"("stopped")", ""},
  };
  if (live_.postgres()) {
    live_.run("CREATE FUNCTION outlived() RETURNS text AS $$ BEGIN BEGIN PERFORM pg_sleep(600); "
              "EXCEPTION WHEN query_canceled THEN NULL; END; RETURN 'late'; END $$ LANGUAGE plpgsql;",
              db_);
    cases.push_back({"2", "INSERT INTO landed SELECT outlived()", R"("completed")", "false", R"("ok")", "late\n"});
  }
  const std::string running =
      live_.postgres()
          ? "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + db_ +
                "' AND state = 'active' AND query LIKE 'INSERT INTO landed%';"
          : "SELECT count(*) FROM information_schema.processlist WHERE db = '" + db_ +
                "' AND info LIKE 'INSERT INTO landed%';";
  for (const Case& c : cases) {
    const std::string job = start(c.tab, c.sql);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (live_.run(running, db_) != "1\n" && std::chrono::steady_clock::now() < give_up) {
    }
    ASSERT_EQ(live_.run(running, db_), "1\n") << c.sql << ": the statement never ran";
    EXPECT_EQ(result_of("stopRun", tab(c.tab)), R"({"stopped":1})");

    EXPECT_EQ(job_end(job), c.job) << c.sql;
    const Value* ended = wait_push("run.ended", job);
    ASSERT_NE(ended, nullptr);
    const Value* summary = member(member(ended, "data"), "summary");
    EXPECT_EQ(json_text(member(summary, "cancelled")), c.cancelled) << json_text(ended);
    std::string warnings;
    for (const Value& push : pushes()) {
      if (json_text(member(&push, "event")) == R"("run.warning")" &&
          json_text(member(member(&push, "data"), "jobId")) == job) {
        warnings += json_text(member(&push, "data"));
      }
    }
    EXPECT_EQ(warnings.find("The stop came too late") != std::string::npos, c.cancelled == "false") << warnings;
    Value history = ask("history", R"({"limit":1})");
    const Value* items = member(member(&history, "result"), "items");
    ASSERT_TRUE(items && items->is_array() && !items->as_array().empty()) << json_text(&history);
    EXPECT_EQ(json_text(member(&items->as_array()[0], "status")), c.history) << json_text(&history);
    EXPECT_EQ(live_.run("SELECT tag FROM landed;", db_), c.rows) << c.sql;
    live_.run("DELETE FROM landed;", db_);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, QueryTabLive, ::testing::Values(SqlServer::Postgres, SqlServer::MariaDb),
                         LiveSqlServer::param_name);

}  // namespace
