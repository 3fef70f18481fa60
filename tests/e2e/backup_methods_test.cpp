// Backup and restore through the real server's "/ws": the dialogs'
// information and prompt, and backups and restores as jobs on an SQLite
// file and on a PostgreSQL database of the test's own.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <boost/url/parse.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/json/parse.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "base/process/run_child.h"
#include "e2e/socket_session.h"

namespace {

using vesk::base::json::Value;
using vesk::test::json_text;
using vesk::test::json_string;
using vesk::test::member;
using vesk::test::password_from_url;

// The system clock counts from the Unix epoch in UTC, so flooring to days gives the UTC date
// whatever the machine's time zone. Padding keeps the width fixed: the seventh of March ends in
// "-03-07".
std::string today_utc() {
  const std::chrono::year_month_day date(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

// Turns the replies and pushes of the socket into plain strings, so that a test compares one text
// whether a call succeeded or was refused. The strings are JSON texts: a string value keeps its
// quotes.
class BackupMethodsOverSocket : public vesk::test::SocketServerTest {
 protected:
  // The outcome in the job's "job.ended" push.
  std::string wait_ended(const std::string& job) {
    // When no push is found the result is empty, which equals none of the expected outcomes, so
    // the caller's comparison fails instead of a null pointer being read.
    const Value* ended = wait_job_push("job.ended", job);
    return ended ? json_text(member(member(ended, "data"), "outcome")) : "";
  }

  // A refusal becomes its kind and message, both still quoted, as in "refused": "Confirm the
  // restore first" with the quotes kept; a reply without an error becomes a bare ok.
  static std::string outcome(const Value& reply) {
    const Value* error = member(&reply, "error");
    if (!error) return "ok";
    return json_text(member(error, "kind")) + ": " + json_text(member(error, "message"));
  }

  // On success this is the whole result object as text, so expectations built on it depend on the
  // order of its members as well as their values.
  std::string result_of(std::string_view method, std::string_view params) {
    const Value reply = ask(method, params);
    return member(&reply, "error") ? outcome(reply) : json_text(member(&reply, "result"));
  }

  // Starts a job and gives its id, or the refusal.
  std::string start(std::string_view method, const std::string& params) {
    const Value reply = ask(method, params);
    if (member(&reply, "error")) return outcome(reply);
    return json_text(member(member(&reply, "result"), "jobId"));
  }
};

// Runs `sql` on the file; the first column of the rows, each followed by ";".
std::string sqlite_rows(const std::filesystem::path& file, const char* sql) {
  // An error while opening, preparing or stepping yields the same empty text as a statement
  // without rows, so setup mistakes show only in a later read.
  sqlite3* db = nullptr;
  std::string out;
  // SQLite creates the file if it does not exist, which is how the test's database first comes
  // about.
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    // Only the first statement of the text is compiled, so callers pass one statement per call.
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        // The first column must not be NULL: its text would then be a null pointer, which cannot
        // be appended.
        out += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        out += ';';
      }
    }
    // Finalizing comes before closing, since sqlite3_close refuses a connection with a live
    // statement. A null statement, left by a failed prepare, is accepted.
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return out;
}

TEST_F(BackupMethodsOverSocket, AnSqliteFileIsBackedUpAndRestoredWithTheDialogsTexts) {
  // The two dots matter for the suggested name below: only the last extension is split off, so the
  // date goes between "shop.backup" and ".sqlite".
  const auto file = server_->home() / "shop.backup.sqlite";
  sqlite_rows(file, "CREATE TABLE items(name TEXT)");
  sqlite_rows(file, "INSERT INTO items VALUES ('pen'), ('ink')");
  const std::string conn = save_and_connect(
      "Shop", R"({"engine":"sqlite","host":"","user":"","file":)" + json_string(file.string()) +
                  R"(,"ssl":"prefer","readOnly":false,"tls":{}})", {}, "prod");
  const std::string home = server_->home().string();

  EXPECT_EQ(result_of("backupInfo", R"({"conn":)" + conn + "}"),
            R"({"name":"Shop","backupOff":null,"restoreOff":null,"suggestedName":"shop.backup-)" + today_utc() +
                R"(.sqlite","folder":")" + home + R"(/Downloads","target":")" + file.string() +
                R"(","production":true})");
  // The owner is never asked about a restore that could not start.
  EXPECT_EQ(result_of("restorePrompt", R"({"conn":)" + conn + R"(,"source":"/backups/shop-1.sqlite"})"),
            R"("notFound": "The backup file was not found")");
  EXPECT_EQ(result_of("backupInfo", R"({"conn":999})"), R"("lost": "Connect before backing up this database.")");
  // A slash and 4096 letters make 4097 characters, one over the limit.
  const std::string long_path = "/" + std::string(4096, 'p');
  EXPECT_EQ(result_of("restorePrompt", R"({"conn":)" + conn + R"(,"source":")" + long_path + R"("})"),
            R"("refused": "The path can be at most 4096 characters")");
  EXPECT_EQ(start("backupStart", R"({"conn":)" + conn + R"(,"dest":")" + long_path + R"("})"),
            R"("refused": "The path can be at most 4096 characters")");

  const std::string dest = home + "/copy.sqlite";
  const std::string job = start("backupStart", R"({"conn":)" + conn + R"(,"dest":")" + dest + R"("})");
  // A refusal from start() has a colon between kind and message, so a text without one is taken as
  // the job id.
  ASSERT_EQ(job.find(':'), std::string::npos) << job;
  EXPECT_EQ(wait_ended(job), R"({"state":"completed"})");
  EXPECT_EQ(sqlite_rows(dest, "SELECT name FROM items ORDER BY rowid"), "pen;ink;");
  EXPECT_EQ(start("backupStart", R"({"conn":)" + conn + R"(,"dest":")" + dest + R"(","overwrite":false})"),
            R"("refused": "A file named copy.sqlite already exists there")");

  EXPECT_EQ(result_of("restorePrompt", R"({"conn":)" + conn + R"(,"source":")" + dest + R"("})"),
            R"({"title":"Restore copy.sqlite into )" + file.string() +
                R"(?","description":"This is production. Tables in the backup replace the ones there now, and the change cannot be undone here.","okText":"Restore","production":true})");

  // With the table emptied, the two rows read at the end can only have come from the backup.
  sqlite_rows(file, "DELETE FROM items");
  EXPECT_EQ(start("restoreStart", R"({"conn":)" + conn + R"(,"source":")" + dest + R"(","understood":false})"),
            R"("refused": "Confirm the restore first")");
  const std::string restore =
      start("restoreStart", R"({"conn":)" + conn + R"(,"source":")" + dest + R"(","understood":true})");
  ASSERT_EQ(restore.find(':'), std::string::npos) << restore;
  EXPECT_EQ(wait_ended(restore), R"({"state":"completed"})");
  EXPECT_EQ(sqlite_rows(file, "SELECT name FROM items ORDER BY rowid"), "pen;ink;");
}

TEST_F(BackupMethodsOverSocket, APostgresDatabaseRoundTripsThroughPgDumpAndPgRestore) {
  const char* address = std::getenv("VESK_TEST_PG");
  if (!address) GTEST_SKIP() << "VESK_TEST_PG is not set";
  auto url = boost::urls::parse_uri(address);
  ASSERT_TRUE(url);
  // The port must be written out in the address: it goes unquoted into the connection's JSON
  // below, where an empty one would break the syntax.
  const std::string host(url->host()), port(url->port()), user(url->user()), password(url->password());
  // Drops the leading slash, so "/postgres" becomes "postgres". This database serves as the place
  // to connect to while the test's own is created and dropped.
  const std::string home_db = std::string(url->path()).substr(1);
  // The process id keeps test processes running at the same time on one server from sharing a
  // database.
  const std::string database = "vesk_bk_" + std::to_string(::getpid());
  // Runs one psql command and returns its output. Skipping the startup file and printing bare,
  // unaligned rows makes the text predictable, one line per row. ON_ERROR_STOP and the exit status
  // turn an SQL error into a test failure, though the test goes on.
  auto psql = [&](const std::string& db, const std::string& sql) {
    vesk::base::ChildCommand command{
        "/usr/bin/psql", {"-X", "-At", "-v", "ON_ERROR_STOP=1", "-h", host, "-p", port, "-U", user, "-d", db, "-c", sql}};
    command.env = {{"PGPASSWORD", password}};
    auto ran = vesk::base::run_child_blocking(std::move(command), std::chrono::seconds(60));
    EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->err : "");
    return ran ? ran->out : std::string();
  };
  // Dropping and creating are separate calls because psql sends one -c text as a single
  // transaction, in which PostgreSQL allows neither.
  psql(home_db, "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
  psql(home_db, "CREATE DATABASE " + database);
  psql(database, "CREATE TABLE items(id int PRIMARY KEY, name text); INSERT INTO items VALUES (1, 'pen'), (2, 'ink')");

  const std::string spec = R"({"engine":"postgres","host":")" + host + R"(","port":)" + port + R"(,"user":")" + user +
                           R"(","database":")" + database + R"(","ssl":"prefer","readOnly":false,"tls":{}})";
  const std::string conn = save_and_connect("Pg", spec, password_from_url(address));
  const Value info = ask("backupInfo", R"({"conn":)" + conn + "}");
  EXPECT_EQ(json_text(member(member(&info, "result"), "suggestedName")),
            '"' + database + "-" + today_utc() + ".dump\"");
  EXPECT_EQ(json_text(member(member(&info, "result"), "backupOff")), "null");

  const std::string dest = server_->home().string() + "/pg.dump";
  const std::string job = start("backupStart", R"({"conn":)" + conn + R"(,"dest":")" + dest + R"("})");
  ASSERT_EQ(job.find(':'), std::string::npos) << job;
  EXPECT_EQ(wait_ended(job), R"({"state":"completed"})");

  // The table stays in place with other names in it, so the restore has to replace existing rows,
  // not just fill an empty database.
  psql(database, "UPDATE items SET name = 'changed'");
  const std::string restore =
      start("restoreStart", R"({"conn":)" + conn + R"(,"source":")" + dest + R"(","understood":true})");
  ASSERT_EQ(restore.find(':'), std::string::npos) << restore;
  EXPECT_EQ(wait_ended(restore), R"({"state":"completed"})");
  EXPECT_EQ(psql(database, "SELECT name FROM items ORDER BY id"), "pen\nink\n");
  // The app's connection to this database has not been closed here; FORCE ends such sessions,
  // which would otherwise block the drop.
  psql(home_db, "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
}

}  // namespace
