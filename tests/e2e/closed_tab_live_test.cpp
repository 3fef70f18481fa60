// What a tab or a connection takes with it when it goes, over two "/ws"
// sockets of the real server (two windows) on the PostgreSQL and MariaDB
// test servers, each test in a database of its own, every outcome read back
// with the servers' own clients: a window that has not seen another's close
// has its run, transaction commands and explain on the closed tab refused,
// and none reaches the database; sent together with the close, round after
// round, nothing commits outside the tab's transaction and neither a lock
// nor a session of a closed tab stays; and a connection the command line
// removes beside the app ends in the app as well, while a row that only
// became unreadable ends nothing.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <boost/url/url.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/live_sql_server.h"
#include "e2e/query_socket_fixture.h"
#include "support/process.h"

namespace {

using vesk::base::json::Value;
using vesk::test::json_string;
using vesk::test::json_text;
using vesk::test::LiveSqlServer;
using vesk::test::member;
using vesk::test::outcome_of;
using vesk::test::SocketSession;
using vesk::test::SqlServer;

constexpr std::string_view closed_refusal = R"("refused": "This tab was closed.")";
// The pool's connections (docs/core/engine.md, "Server sessions of a
// connection"): all the app keeps once no tab holds a session.
constexpr int pool_sessions = 4;

class ClosedTabLive : public vesk::test::QuerySocketFixture, public ::testing::WithParamInterface<SqlServer> {
 protected:
  void SetUp() override {
    auto live = LiveSqlServer::for_test(GetParam());
    if (!live) return;
    live_ = *live;
    static int made = 0;
    db_ = "vt_closed_" + std::to_string(::getpid()) + "_" + std::to_string(++made);
    live_.run("DROP DATABASE IF EXISTS " + db_ + "; CREATE DATABASE " + db_ + ";");
    live_.run("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20)); INSERT INTO t VALUES (0, 'kept');", db_);
    QuerySocketFixture::SetUp();
    other_ = std::make_unique<SocketSession>(server_->port());
  }
  // Saves and connects the test's database through the app.
  void connect() {
    boost::urls::url url(*boost::urls::parse_uri(live_.address));
    url.set_path("/" + db_);
    conn_ = connect_server("Closing", live_.engine_word(), url.buffer());
    ASSERT_NE(conn_, "(absent)");
  }
  void TearDown() override {
    other_.reset();
    if (server_) QuerySocketFixture::TearDown();
    if (!db_.empty()) live_.run("DROP DATABASE IF EXISTS " + db_ + ";");
  }

  std::string open_tab() {
    Value opened = ask("openTab", R"({"connection":)" + saved_ids_.back() + R"(,"kind":"query"})");
    EXPECT_EQ(outcome(opened), "ok") << json_text(&opened);
    return json_text(member(member(&opened, "result"), "id"));
  }
  std::string tab(const std::string& id) const { return R"({"conn":)" + conn_ + R"(,"tab":)" + id + "}"; }
  std::string run(const std::string& id, std::string_view sql) const {
    return R"({"conn":)" + conn_ + R"(,"tab":)" + id + R"(,"sql":")" + std::string(sql) +
           R"(","scope":"all","atomic":false})";
  }
  static std::string close(const std::string& id) { return R"({"ids":[)" + id + R"(],"force":true})"; }
  // The job's end state, for a reply that started a run.
  std::string job_end(const Value& started) {
    const std::string job = json_text(member(member(&started, "result"), "jobId"));
    const Value* ended = wait_push("job.ended", job);
    return ended ? json_text(member(member(member(ended, "data"), "outcome"), "state")) : "(none)";
  }
  static bool started(const Value& reply) {
    return json_text(member(member(&reply, "result"), "status")) == R"("started")";
  }

  std::string rows() const { return live_.run("SELECT v FROM t ORDER BY id;", db_); }
  // Sessions of the test's database other than the client's own: the app's.
  std::string sessions_sql() const {
    return live_.postgres() ? "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + db_ +
                                  "' AND pid <> pg_backend_pid();"
                            : "SELECT count(*) FROM information_schema.processlist WHERE db = '" + db_ +
                                  "' AND id <> CONNECTION_ID();";
  }
  // The app's open transactions on the test's database.
  std::string transactions_sql() const {
    return live_.postgres() ? "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + db_ +
                                  "' AND pid <> pg_backend_pid() AND xact_start IS NOT NULL;"
                            : "SELECT count(*) FROM information_schema.innodb_trx t JOIN "
                              "information_schema.processlist p ON p.id = t.trx_mysql_thread_id WHERE p.db = '" +
                                  db_ + "';";
  }
  int count(const std::string& sql) const {
    const std::string out = live_.run(sql, db_);
    return out.empty() ? -1 : std::stoi(out);
  }
  // Whether the count comes down to `most` or below: a closed session ends
  // on the server a little after the app lets it go, so it is read until it
  // has, or until a bound no healthy run comes near.
  bool settles_at_most(const std::string& sql, int most) const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < give_up) {
      if (count(sql) <= most) return true;
    }
    return false;
  }

  LiveSqlServer live_;
  std::string db_;
  std::string conn_;
  std::unique_ptr<SocketSession> other_;  // the second window
};

// Window B closes the tab that holds window A's transaction; A, which has
// not seen the close, asks for work on it.
TEST_P(ClosedTabLive, AStaleWindowsWorkOnAClosedTabIsRefusedAndReachesNoDatabase) {
  ASSERT_NO_FATAL_FAILURE(connect());
  const std::string id = open_tab();
  ASSERT_EQ(outcome(ask("beginTx", tab(id))), "ok");
  Value updating = ask("runQuery", run(id, "UPDATE t SET v = 'in tx' WHERE id = 0"));
  ASSERT_TRUE(started(updating)) << json_text(&updating);
  ASSERT_EQ(job_end(updating), R"("completed")");
  ASSERT_EQ(outcome_of(other_->ask("closeTabs", close(id))), "ok");

  const struct {
    std::string_view method;
    std::string params;
  } stale[] = {
      {"runQuery", run(id, "INSERT INTO t VALUES (1, 'stale')")},
      {"beginTx", tab(id)},
      {"commit", tab(id)},
      {"rollback", tab(id)},
      {"explain", R"({"conn":)" + conn_ + R"(,"tab":)" + id + R"(,"sql":"SELECT v FROM t","analyze":false})"},
  };
  for (const auto& request : stale) {
    Value reply = ask(request.method, request.params);
    EXPECT_EQ(outcome(reply), closed_refusal) << request.method << " " << json_text(&reply);
  }

  EXPECT_EQ(rows(), "kept\n");
  EXPECT_TRUE(settles_at_most(transactions_sql(), 0)) << "a transaction of the closed tab stayed open";
  EXPECT_TRUE(settles_at_most(sessions_sql(), pool_sessions)) << "a session of the closed tab stayed open";
  // A number no workspace gave out, as agents' sessions use, still runs.
  Value other_number = ask("runQuery", run("4503599627370496", "SELECT 1"));
  ASSERT_TRUE(started(other_number)) << json_text(&other_number);
  EXPECT_EQ(job_end(other_number), R"("completed")");
}

// Each round B's close meets A's work on the tab: a run of an INSERT into
// the tab's transaction, or a beginTx followed, once the close is answered,
// by an UPDATE. Whichever lands first, nothing commits outside the
// transaction, and afterwards no lock or session of a closed tab is left.
TEST_P(ClosedTabLive, ACloseRacingAStaleWindowLeavesNothingCommittedLockedOrOpen) {
  ASSERT_NO_FATAL_FAILURE(connect());
  constexpr int rounds = 20;
  for (int round = 0; round < rounds; ++round) {
    const std::string id = open_tab();
    if (round % 2 == 0) {
      ASSERT_EQ(outcome(ask("beginTx", tab(id))), "ok");
      const std::string insert = run(id, "INSERT INTO t VALUES (" + std::to_string(round + 1) + ", 'raced')");
      std::uint64_t running = 0;
      std::uint64_t closing = 0;
      // Both orders of sending, as two windows would.
      if (round % 4 == 0) {
        running = socket_->send("runQuery", insert);
        closing = other_->send("closeTabs", close(id));
      } else {
        closing = other_->send("closeTabs", close(id));
        running = socket_->send("runQuery", insert);
      }
      const Value ran = socket_->reply_to(running);
      ASSERT_EQ(outcome_of(other_->reply_to(closing)), "ok");
      if (started(ran)) {
        EXPECT_NE(job_end(ran), "(none)") << round;
      } else {
        EXPECT_EQ(outcome(ran), closed_refusal) << round << " " << json_text(&ran);
      }
    } else {
      const std::uint64_t beginning = socket_->send("beginTx", tab(id));
      const std::uint64_t closing = other_->send("closeTabs", close(id));
      (void)socket_->reply_to(beginning);
      ASSERT_EQ(outcome_of(other_->reply_to(closing)), "ok");
      Value stale = ask("runQuery", run(id, "UPDATE t SET v = 'stale' WHERE id = 0"));
      EXPECT_EQ(outcome(stale), closed_refusal) << round << " " << json_text(&stale);
    }
    ASSERT_EQ(rows(), "kept\n") << "round " << round;
  }
  EXPECT_TRUE(settles_at_most(transactions_sql(), 0)) << "a transaction of a closed tab stayed open";
  EXPECT_TRUE(settles_at_most(sessions_sql(), pool_sessions)) << "sessions of closed tabs stayed open";
}

// `vesk connection remove` on the app's data folder while the app holds the
// connection open with a tab in a transaction. Made unreadable first, the
// row ends nothing; once it is gone, the app ends its sessions and its tab
// and tells both windows. The connection is added with the command line
// too, so the app's "connections" pushes come from its watcher alone.
TEST_P(ClosedTabLive, AConnectionTheCommandLineRemovesEndsInTheApp) {
  const vesk::test::ProcessOptions outside = vesk::test::server_environment(server_->home());
  const auto command = [&](std::vector<std::string> words, const std::string& password = {}) {
    std::vector<std::string> argv{VESK_BINARY, "connection", "--data-dir", server_->data().string()};
    argv.insert(argv.end(), words.begin(), words.end());
    vesk::test::ProcessOptions options = outside;
    options.env["VESK_E2E_CLOSED_PW"] = password;
    return vesk::test::run_process(argv, options);
  };
  const auto told_of_connections = [](SocketSession& window) {
    return window.wait_push([](const Value& push) { return json_text(member(&push, "event")) == R"("connections")"; },
                            "the connections push") != nullptr;
  };
  // The state database as another program changes it; the first column of
  // the last row read.
  const auto state_sql = [&](const std::string& sql) {
    sqlite3* db = nullptr;
    std::string value;
    EXPECT_EQ(sqlite3_open((server_->data() / "vesk.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 60000);
    auto keep = [](void* out, int, char** values, char**) {
      *static_cast<std::string*>(out) = values[0] ? values[0] : "";
      return 0;
    };
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), keep, &value, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    return value;
  };

  const std::string url = std::string(live_.postgres() ? "postgres" : "mysql") + "://" + live_.user + "@" +
                          live_.host + ":" + live_.port + "/" + db_;
  const auto added = command({"add", url, "--name", "Outside", "--env", "dev", "--password-env", "VESK_E2E_CLOSED_PW"},
                             live_.password);
  ASSERT_EQ(added.exit_code, 0) << added.err;
  ASSERT_TRUE(told_of_connections(*socket_));
  const std::string connection = state_sql("SELECT id FROM connections");
  saved_ids_.push_back(json_string(connection));
  Value connected = ask("connect", R"({"id":)" + saved_ids_.back() + "}");
  ASSERT_EQ(outcome(connected), "ok") << json_text(&connected);
  conn_ = json_text(member(member(&connected, "result"), "conn"));

  const std::string id = open_tab();
  ASSERT_EQ(outcome(ask("beginTx", tab(id))), "ok");
  Value updating = ask("runQuery", run(id, "UPDATE t SET v = 'held' WHERE id = 0"));
  ASSERT_TRUE(started(updating)) << json_text(&updating);
  ASSERT_EQ(job_end(updating), R"("completed")");

  const std::string where = " WHERE id = '" + connection + "'";
  const std::string engine = state_sql("SELECT engine FROM connections" + where);
  socket_->pushes().clear();
  state_sql("UPDATE connections SET engine = 'oracle'" + where);
  ASSERT_TRUE(told_of_connections(*socket_));
  Value still = ask("transactionState", tab(id));
  EXPECT_EQ(json_text(member(member(member(&still, "result"), "transaction"), "state")), R"("open")")
      << json_text(&still);
  EXPECT_EQ(count(transactions_sql()), 1);
  socket_->pushes().clear();
  state_sql("UPDATE connections SET engine = '" + engine + "'" + where);
  ASSERT_TRUE(told_of_connections(*socket_));

  const auto shows_tab = [&](const Value* workspace) {
    const Value* tabs = member(workspace, "tabs");
    return tabs && tabs->is_array() && std::ranges::any_of(tabs->as_array(), [&](const Value& entry) {
             return json_text(member(&entry, "id")) == id;
           });
  };
  Value before = other_->ask("getWorkspace");
  ASSERT_TRUE(shows_tab(member(&before, "result"))) << json_text(&before);
  socket_->pushes().clear();
  other_->pushes().clear();
  const auto removed = command({"remove", connection});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  for (SocketSession* window : {socket_.get(), other_.get()}) {
    ASSERT_TRUE(told_of_connections(*window));
    // The app closes the tab before it announces "connections".
    Value workspace = window->ask("getWorkspace");
    ASSERT_FALSE(shows_tab(member(&workspace, "result"))) << json_text(&workspace);
    EXPECT_NE(window->wait_push(
                  [&](const Value& push) {
                    return json_text(member(&push, "event")) == R"("workspace")" && !shows_tab(member(&push, "data"));
                  },
                  "a workspace without the removed connection's tab"),
              nullptr);
  }
  EXPECT_TRUE(settles_at_most(sessions_sql(), 0)) << "the removed connection stayed logged in";
  EXPECT_EQ(rows(), "kept\n");
}

INSTANTIATE_TEST_SUITE_P(Servers, ClosedTabLive, ::testing::Values(SqlServer::Postgres, SqlServer::MariaDb),
                         LiveSqlServer::param_name);

}  // namespace
