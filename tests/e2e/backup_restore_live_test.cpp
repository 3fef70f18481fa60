// Backups and restores of real databases through the real server's "/ws"
// (backupStart, restoreStart, cancel), each outcome read back with the
// database's own client: a restore behind the owner's own open transaction
// is refused until ending it is confirmed; one behind another client's lock
// fails after the lock-wait limit, naming the lock, and changes nothing;
// a cancelled one leaves no statement of its tool on the server; cut dumps
// are refused before they run; a MariaDB restore that stops midway says the
// database may be partly restored; what a MariaDB backup cannot keep is
// named; a failed tool's message is its error with the server's detail.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/url/url.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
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
using vesk::test::json_string;
using vesk::test::json_text;
using vesk::test::LiveSqlServer;
using vesk::test::member;
using vesk::test::SqlServer;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

class BackupRestoreLive : public vesk::test::QuerySocketFixture, public ::testing::WithParamInterface<SqlServer> {
 protected:
  void SetUp() override {
    auto live = LiveSqlServer::for_test(GetParam());
    if (!live) return;
    live_ = *live;
    static int made = 0;
    db_ = "vt_bkr_" + std::to_string(::getpid()) + "_" + std::to_string(++made);
    live_.run("DROP DATABASE IF EXISTS " + db_ + "; CREATE DATABASE " + db_ + ";");
    QuerySocketFixture::SetUp();
    conn_ = connect_as(live_.user, live_.password);
    ASSERT_NE(conn_, "(absent)");
  }
  void TearDown() override {
    if (server_) QuerySocketFixture::TearDown();
    if (!db_.empty()) {
      live_.run(live_.postgres() ? "DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE);"
                                 : "DROP DATABASE IF EXISTS " + db_ + ";");
    }
  }

  std::string connect_as(const std::string& user, const std::string& password) {
    boost::urls::url url(*boost::urls::parse_uri(live_.address));
    url.set_path("/" + db_);
    url.set_user(user);
    url.set_password(password);
    return connect_server("Shop " + user, live_.engine_word(), url.buffer());
  }

  std::string sql(const std::string& statements) { return live_.run(statements, db_); }

  // The job id, or the refusal as "kind: message".
  std::string start(std::string_view method, const std::string& params) {
    const Value reply = ask(method, params);
    if (member(&reply, "error")) return outcome(reply);
    return json_text(member(member(&reply, "result"), "jobId"));
  }
  std::string backup(const std::filesystem::path& dest, const std::string& conn = {}) {
    return start("backupStart", R"({"conn":)" + (conn.empty() ? conn_ : conn) + R"(,"dest":)" +
                                    json_string(dest.string()) + "}");
  }
  std::string restore(const std::filesystem::path& source, std::string_view extra = {}) {
    return start("restoreStart", R"({"conn":)" + conn_ + R"(,"source":)" + json_string(source.string()) +
                                     R"(,"understood":true)" + std::string(extra) + "}");
  }
  // The job's end: its state, and its error's message when it failed.
  std::string ended(const std::string& job) {
    const Value* end = wait_push("job.ended", job);
    if (!end) return "(none)";
    const Value* outcome = member(member(end, "data"), "outcome");
    std::string out = json_text(member(outcome, "state"));
    if (const Value* error = member(outcome, "error")) out += ": " + json_text(member(error, "message"));
    return out;
  }
  // The job's payloads as JSON texts, in order.
  std::vector<std::string> payloads_of(const std::string& job) const {
    std::vector<std::string> out;
    for (const Value& push : pushes()) {
      const Value* data = member(&push, "data");
      if (json_text(member(&push, "event")) == R"("job.progress")" && json_text(member(data, "jobId")) == job) {
        out.push_back(json_text(member(data, "data")));
      }
    }
    return out;
  }
  std::string notices_of(const std::string& job) const {
    std::string out;
    for (const std::string& payload : payloads_of(job)) {
      if (payload.find("notice") != std::string::npos) out += payload + "\n";
    }
    return out;
  }

  // Waits until the client's reading of `query` gives `want`.
  bool reading_becomes(const std::string& query, const std::string& want) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < give_up) {
      if (live_.run(query, db_) == want) return true;
    }
    return false;
  }
  // The sessions of the app's restore or backup tools on the test database
  // that wait for a lock.
  std::string tool_lock_waiters_sql() const {
    return live_.postgres() ? "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + db_ +
                                  "' AND application_name LIKE 'vesk-%' AND wait_event_type = 'Lock';"
                            : "SELECT count(*) FROM information_schema.processlist WHERE db = '" + db_ +
                                  "' AND state LIKE 'Waiting for%lock%' AND id <> CONNECTION_ID();";
  }
  std::string tool_sessions_sql() const {
    return live_.postgres() ? "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + db_ +
                                  "' AND application_name LIKE 'vesk-%';"
                            : "SELECT count(*) FROM information_schema.processlist WHERE db = '" + db_ +
                                  "' AND state LIKE 'Waiting for%lock%' AND id <> CONNECTION_ID();";
  }

  // A table `items` of three rows and a backup of the database.
  std::filesystem::path items_and_backup() {
    sql("CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(20));"
        "INSERT INTO items VALUES (1, 'pen'), (2, 'ink'), (3, 'pad');");
    const auto dest = server_->home() / (live_.postgres() ? "shop.dump" : "shop.sql");
    const std::string job = backup(dest);
    EXPECT_EQ(ended(job), R"("completed")");
    return dest;
  }
  // The rows, a tab between the columns (psql writes "|").
  std::string items() {
    std::string rows = sql("SELECT id, name FROM items ORDER BY id;");
    for (char& c : rows) {
      if (c == '|') c = '\t';
    }
    return rows;
  }
  // Holds a lock on `items` from another client until the returned process
  // is told to let go (or ends).
  std::unique_ptr<ChildProcess> hold_items() {
    auto holder = std::make_unique<ChildProcess>(live_.client(db_), live_.options());
    holder->write_input(live_.postgres() ? "BEGIN;\nLOCK TABLE items IN ACCESS SHARE MODE;\nSELECT 'held';\n"
                                         : "BEGIN;\nSELECT count(*) FROM items;\nSELECT 'held';\n");
    if (!live_.postgres()) {
      EXPECT_TRUE(holder->read_line());  // the count
    }
    EXPECT_EQ(holder->read_line(), std::optional<std::string>("held"));
    return holder;
  }
  static void let_go(ChildProcess& holder) {
    holder.write_input("ROLLBACK;\n");
    holder.close_input();
    holder.wait();
  }

  LiveSqlServer live_;
  std::string db_;
  std::string conn_;
};

TEST_P(BackupRestoreLive, ARestoreBehindTheOwnersOwnTransactionIsRefusedUntilEndingItIsConfirmed) {
  const auto dest = items_and_backup();
  sql("UPDATE items SET name = 'changed';");
  Value begun = ask("beginTx", R"({"conn":)" + conn_ + R"(,"tab":1})");
  ASSERT_EQ(outcome(begun), "ok") << json_text(&begun);
  const Value run = ask("runQuery", run_params(conn_, 1, "SELECT count(*) FROM items"));
  ASSERT_EQ(outcome(run), "ok") << json_text(&run);
  ASSERT_NE(wait_push("job.ended", json_text(member(member(&run, "result"), "jobId"))), nullptr);

  EXPECT_EQ(restore(dest), R"("conflict": "A query tab holds an open transaction on this database; the restore )"
                           R"(would wait for it")");
  EXPECT_EQ(items(), "1\tchanged\n2\tchanged\n3\tchanged\n");

  const std::string job = restore(dest, R"(,"endTransactions":true)");
  EXPECT_EQ(ended(job), R"("completed")");
  EXPECT_EQ(items(), "1\tpen\n2\tink\n3\tpad\n");
  const Value state = ask("transactionState", R"({"conn":)" + conn_ + R"(,"tab":1})");
  EXPECT_EQ(json_text(member(member(member(&state, "result"), "transaction"), "state")), R"("closed")");
}

// The tool's own session setup turns PostgreSQL's lock time-out off, and
// MariaDB's default wait is a day: the app's bound ends the wait.
TEST_P(BackupRestoreLive, ARestoreBehindAnotherClientsLockFailsAfterTheLimitAndChangesNothing) {
  const auto dest = items_and_backup();
  sql("INSERT INTO items VALUES (4, 'new');");
  auto holder = hold_items();
  const std::string job = restore(dest);
  const std::string end = ended(job);
  EXPECT_TRUE(end.starts_with(R"("failed": "The restore waited too long for a lock that another session holds)"))
      << end;
  if (!live_.postgres()) {
    EXPECT_NE(end.find("The database may now be partly restored: the restore had reached table `items`."),
              std::string::npos)
        << end;
  }
  let_go(*holder);
  // Nothing of the restore waits on to run once the lock is gone.
  EXPECT_TRUE(reading_becomes(tool_sessions_sql(), "0\n"));
  EXPECT_EQ(items(), "1\tpen\n2\tink\n3\tpad\n4\tnew\n");
}

TEST_P(BackupRestoreLive, ACancelledRestoreLeavesNoStatementOfItsToolOnTheServer) {
  const auto dest = items_and_backup();
  sql("INSERT INTO items VALUES (4, 'new');");
  auto holder = hold_items();
  const std::string job = restore(dest);
  ASSERT_TRUE(reading_becomes(tool_lock_waiters_sql(), "1\n")) << "the restore never waited on the held table";
  const Value cancelled = ask("cancel", R"({"jobId":)" + job + "}");
  ASSERT_EQ(outcome(cancelled), "ok") << json_text(&cancelled);
  EXPECT_EQ(ended(job), R"("cancelled")");
  if (!live_.postgres()) {
    EXPECT_NE(notices_of(job).find("The database may now be partly restored"), std::string::npos)
        << notices_of(job);
  }
  EXPECT_TRUE(reading_becomes(tool_sessions_sql(), "0\n"));
  let_go(*holder);
  EXPECT_EQ(items(), "1\tpen\n2\tink\n3\tpad\n4\tnew\n");
}

// The app's own stop ends a restore as a cancel does: what its tool had
// queued on the server goes with it, so nothing runs once the lock is gone.
TEST_P(BackupRestoreLive, TheAppsStopEndsARestoresStatementOnTheServer) {
  const auto dest = items_and_backup();
  sql("INSERT INTO items VALUES (4, 'new');");
  auto holder = hold_items();
  const std::string job = restore(dest);
  ASSERT_TRUE(reading_becomes(tool_lock_waiters_sql(), "1\n")) << "the restore never waited on the held table";
  socket_.reset();
  server_->stop();
  server_.reset();
  EXPECT_TRUE(reading_becomes(tool_sessions_sql(), "0\n"));
  let_go(*holder);
  EXPECT_EQ(items(), "1\tpen\n2\tink\n3\tpad\n4\tnew\n");
}

TEST_P(BackupRestoreLive, ABackupBehindAnotherClientsLockFailsAfterTheLimitLeavingNoFile) {
  sql("CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(20)); INSERT INTO items VALUES (1, 'pen');");
  ChildProcess holder(live_.client(db_), live_.options());
  holder.write_input(live_.postgres() ? "BEGIN;\nLOCK TABLE items IN ACCESS EXCLUSIVE MODE;\nSELECT 'held';\n"
                                      : "LOCK TABLES items WRITE;\nSELECT 'held';\n");
  ASSERT_EQ(holder.read_line(), std::optional<std::string>("held"));
  const auto dest = server_->home() / "locked.backup";
  const std::string end = ended(backup(dest));
  EXPECT_EQ(end, live_.postgres()
                     ? R"("failed": "The backup waited too long for a lock on public.items that another session holds")"
                     : R"("failed": "The backup waited too long for a lock that another session holds")");
  EXPECT_FALSE(std::filesystem::exists(dest));
  holder.close_input();
  holder.wait();
}

// A dump cut at a statement boundary runs without an error and would drop
// the tables it never re-creates.
TEST_P(BackupRestoreLive, ACutDumpIsRefusedBeforeItRunsAndTheDatabaseKeepsItsRows) {
  sql("CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(20)); INSERT INTO items VALUES (1, 'pen');");
  const auto whole = server_->home() / "whole.sql";
  if (live_.postgres()) {
    std::vector<std::string> dump{"/usr/bin/pg_dump", "-h", live_.host, "-p", live_.port, "-U", live_.user,
                                  "-f", whole.string(), db_};
    ASSERT_EQ(vesk::test::run_process(dump, live_.options()).exit_code, 0);
  } else {
    ASSERT_EQ(ended(backup(whole)), R"("completed")");
  }
  const std::string text = read_file(whole);
  const std::size_t cut_at = text.find(live_.postgres() ? "COPY public.items" : "LOCK TABLES `items`");
  ASSERT_NE(cut_at, std::string::npos) << text;
  const auto cut = server_->home() / "cut.sql";
  write_file(cut, text.substr(0, cut_at));
  EXPECT_EQ(restore(cut), live_.postgres() ? R"("refused": "The backup is cut short: pg_dump wrote it, but its )"
                                             R"(closing line \"-- PostgreSQL database dump complete\" is missing")"
                                           : R"("refused": "The backup is cut short: mysqldump wrote it, but its )"
                                             R"(closing line \"-- Dump completed\" is missing")");
  EXPECT_EQ(items(), "1\tpen\n");
  // The whole script restores.
  sql("DROP TABLE items;");
  EXPECT_EQ(ended(restore(whole)), R"("completed")");
  EXPECT_EQ(items(), "1\tpen\n");
}

// MariaDB commits each statement of a script (DDL commits too): a restore
// that fails midway has replaced the tables before the failing one.
TEST_P(BackupRestoreLive, AMariaDbRestoreThatFailsMidwaySaysTheDatabaseMayBePartlyRestored) {
  if (live_.postgres()) GTEST_SKIP() << "pg_restore and psql restore in one transaction";
  sql("CREATE TABLE aa (id INT PRIMARY KEY); INSERT INTO aa VALUES (1), (2);"
      "CREATE TABLE bb (id INT PRIMARY KEY); INSERT INTO bb VALUES (1);");
  const auto dest = server_->home() / "shop.sql";
  ASSERT_EQ(ended(backup(dest)), R"("completed")");
  std::string text = read_file(dest);
  const std::size_t insert = text.find("INSERT INTO `bb` VALUES");
  ASSERT_NE(insert, std::string::npos);
  text.replace(insert, 23, "INSERT INTO `bb` VALUEZ");
  write_file(dest, text);
  sql("DELETE FROM aa WHERE id = 2; DROP TABLE bb;");
  const std::string end = ended(restore(dest));
  EXPECT_TRUE(end.starts_with(R"("failed": "The restore failed: ERROR 1064 (42000) at line )")) << end;
  EXPECT_TRUE(end.ends_with(R"(. The database may now be partly restored: the restore had reached table `bb`.")"))
      << end;
  // The table before the failing statement was replaced, the one it failed
  // in re-created empty.
  EXPECT_EQ(sql("SELECT count(*) FROM aa; SELECT count(*) FROM bb;"), "2\n0\n");
}

INSTANTIATE_TEST_SUITE_P(Servers, BackupRestoreLive, ::testing::Values(SqlServer::Postgres, SqlServer::MariaDb),
                         LiveSqlServer::param_name);

// What a MariaDB backup keeps: events, and the history of system-versioned
// tables; what a user without the EVENT privilege, or a table versioned by
// transaction, makes it leave out is named.
class MariaDbBackupCoverage : public BackupRestoreLive {};

TEST_P(MariaDbBackupCoverage, EventsAndHistoryRoundTripAndWhatCannotBeKeptIsNamed) {
  sql("CREATE TABLE prices (id INT PRIMARY KEY, amount INT) WITH SYSTEM VERSIONING;"
      "INSERT INTO prices VALUES (1, 10); UPDATE prices SET amount = 11; UPDATE prices SET amount = 12;"
      "CREATE EVENT nightly ON SCHEDULE EVERY 1 DAY DISABLE DO DELETE FROM prices WHERE id < 0;");
  const std::string history = "SELECT amount FROM prices FOR SYSTEM_TIME ALL ORDER BY amount;";
  ASSERT_EQ(sql(history), "10\n11\n12\n");
  const auto dest = server_->home() / "shop.sql";
  const std::string job = backup(dest);
  EXPECT_EQ(ended(job), R"("completed")");
  EXPECT_EQ(notices_of(job), "");
  sql("DROP EVENT nightly; DROP TABLE prices;");
  EXPECT_EQ(ended(restore(dest)), R"("completed")");
  EXPECT_EQ(sql(history), "10\n11\n12\n");
  EXPECT_EQ(sql("SELECT EVENT_NAME FROM information_schema.EVENTS WHERE EVENT_SCHEMA = DATABASE();"), "nightly\n");

  // A user who may not read events, and a table whose history is kept by
  // transaction id: the backup completes without them and says so.
  sql("CREATE TABLE trx (id INT PRIMARY KEY, s BIGINT UNSIGNED GENERATED ALWAYS AS ROW START INVISIBLE, "
      "e BIGINT UNSIGNED GENERATED ALWAYS AS ROW END INVISIBLE, PERIOD FOR SYSTEM_TIME(s, e)) ENGINE=InnoDB "
      "WITH SYSTEM VERSIONING; INSERT INTO trx VALUES (1);");
  const std::string user = "vk171_" + std::to_string(::getpid());
  sql("DROP USER IF EXISTS '" + user + "'@'%'; CREATE USER '" + user + "'@'%' IDENTIFIED BY 'pw-" + user +
      "'; GRANT SELECT, LOCK TABLES, SHOW VIEW, TRIGGER ON " + db_ + ".* TO '" + user + "'@'%';");
  const std::string limited = connect_as(user, "pw-" + user);
  const std::string partial = backup(server_->home() / "limited.sql", limited);
  EXPECT_EQ(ended(partial), R"("completed")");
  const std::string notices = notices_of(partial);
  EXPECT_NE(notices.find("The backup leaves out the database's events: this user may not read them"),
            std::string::npos)
      << notices;
  EXPECT_NE(notices.find("The backup keeps only the current rows of `prices` and `trx`: `trx` keeps its history by "
                         "transaction, which mysqldump cannot dump."),
            std::string::npos)
      << notices;
  sql("DROP USER '" + user + "'@'%';");
}

INSTANTIATE_TEST_SUITE_P(Servers, MariaDbBackupCoverage, ::testing::Values(SqlServer::MariaDb),
                         LiveSqlServer::param_name);

// A failed tool is reported by its error line with the server's DETAIL and
// HINT, never by the caret or the echoed command; an archive is told by its
// first bytes, whatever its name.
class PgRestoreMessages : public BackupRestoreLive {};

TEST_P(PgRestoreMessages, TheToolsErrorLineWithItsDetailAndAnArchiveNamedSql) {
  sql("CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(20)); INSERT INTO items VALUES (1, 'pen');");
  const auto archive = server_->home() / "looks-like-a-script.sql";
  ASSERT_EQ(ended(backup(archive)), R"("completed")");
  sql("UPDATE items SET name = 'changed';");
  EXPECT_EQ(ended(restore(archive)), R"("completed")");
  EXPECT_EQ(items(), "1\tpen\n");

  sql("CREATE VIEW menu AS SELECT name FROM items;");
  const std::string dependent = ended(restore(archive));
  EXPECT_TRUE(dependent.starts_with(R"("failed": "The restore failed: pg_restore: error: could not execute query: )"
                                    R"(ERROR:  cannot drop table public.items because other objects depend on it )"
                                    R"(DETAIL:  view )"))
      << dependent;
  EXPECT_NE(dependent.find("HINT:  Use DROP ... CASCADE to drop the dependent objects too."), std::string::npos)
      << dependent;
  EXPECT_EQ(dependent.find("Command was"), std::string::npos) << dependent;

  const auto script = server_->home() / "typo.sql";
  write_file(script, "SELEC 1;\n");
  const std::string caret = ended(restore(script));
  EXPECT_NE(caret.find(R"(: ERROR:  syntax error at or near \"SELEC\"")"), std::string::npos) << caret;
}

INSTANTIATE_TEST_SUITE_P(Servers, PgRestoreMessages, ::testing::Values(SqlServer::Postgres),
                         LiveSqlServer::param_name);

}  // namespace
