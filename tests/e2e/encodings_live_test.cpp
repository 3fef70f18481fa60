// Values through databases in other encodings, session styles and zones:
// each value the app stores or writes to a file is read back with the
// database's own client and compared byte for byte.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/live_sql_server.h"
#include "e2e/query_socket_fixture.h"

namespace {

using vesk::base::json::Value;
using vesk::test::json_string;
using vesk::test::json_text;
using vesk::test::LiveSqlServer;
using vesk::test::member;
using vesk::test::SqlServer;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class EncodingsLive : public vesk::test::QuerySocketFixture, public ::testing::WithParamInterface<SqlServer> {
 protected:
  void SetUp() override {
    auto live = LiveSqlServer::for_test(GetParam());
    if (!live) return;
    live_ = *live;
    QuerySocketFixture::SetUp();
  }
  void TearDown() override {
    if (server_) QuerySocketFixture::TearDown();
    for (const std::string& db : made_) live_.run("DROP DATABASE IF EXISTS " + db + ";");
  }

  // Lord Howe's zone on the MariaDB server; without it the test is skipped,
  // or fails under CI, whose servers must have the zone tables. The caller
  // returns when this did either.
  void require_zone_tables() {
    if (live_.run("SELECT COUNT(*) FROM mysql.time_zone_name WHERE Name = 'Australia/Lord_Howe';") == "1\n") return;
    const char* ci = std::getenv("CI");
    if (ci && std::string_view(ci) == "true") FAIL() << "the test server has no zone tables";
    GTEST_SKIP() << "the test server has no zone tables";
  }

  // A database of the test's own in `encoding` (PostgreSQL's name; MariaDB
  // takes its latin1 for LATIN1 and utf8mb4 for UTF8).
  std::string make_database(std::string_view encoding) {
    static int made = 0;
    const std::string db = "vt_enc_" + std::to_string(::getpid()) + "_" + std::to_string(++made);
    live_.run("DROP DATABASE IF EXISTS " + db + ";");
    const std::string mysql_set = encoding == "LATIN1" ? "latin1" : "utf8mb4";
    live_.run(live_.postgres() ? "CREATE DATABASE " + db + " ENCODING '" + std::string(encoding) +
                                     "' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0;"
                               : "CREATE DATABASE " + db + " CHARACTER SET " + mysql_set + ";");
    made_.push_back(db);
    return db;
  }
  // The server's single-byte Western encoding: the one a UTF-8 client's
  // text is most easily mistaken for.
  std::string make_latin1_database() { return make_database("LATIN1"); }

  // Waits for the job a reply started; its outcome.
  std::string job_outcome(const Value& started) {
    const std::string job = json_text(member(member(&started, "result"), "jobId"));
    const Value* ended = wait_push("job.ended", job);
    return ended ? json_text(member(member(ended, "data"), "outcome")) : "(none)";
  }

  // A table's SQL export by the app into `file`.
  std::string export_table_sql(const std::string& conn, const std::string& schema, const std::string& table,
                               const std::filesystem::path& file) {
    return job_outcome(ask("exportStart", R"({"conn":)" + conn + R"(,"spec":{"table":{"schema":)" + json_string(schema) +
                                              R"(,"name":)" + json_string(table) +
                                              R"(},"format":"sql","scope":{"kind":"all"},"path":)" +
                                              json_string(file.string()) + R"(,"overwrite":true,"options":{}}})"));
  }

  std::string connect_to(const std::string& db) {
    boost::urls::url url(*boost::urls::parse_uri(live_.address));
    url.set_path("/" + db);
    return connect_server("Enc " + db, live_.engine_word(), url.buffer());
  }

  // Runs the whole text in a tab; its job id once it ended.
  std::string run_all(const std::string& conn, int tab, std::string_view sql) {
    const Value started = ask("runQuery", R"({"conn":)" + conn + R"(,"tab":)" + std::to_string(tab) +
                                              R"(,"sql":)" + json_string(sql) + R"(,"scope":"all","atomic":false})");
    const std::string job = json_text(member(member(&started, "result"), "jobId"));
    EXPECT_NE(wait_push("job.ended", job), nullptr) << json_text(&started);
    return job;
  }

  // The "result" of each run.statement push of a job, in order.
  std::vector<const Value*> statement_results(const std::string& job) const {
    std::vector<const Value*> out;
    for (const Value& push : pushes()) {
      if (json_text(member(&push, "event")) == R"("run.statement")" &&
          json_text(member(member(&push, "data"), "jobId")) == job) {
        out.push_back(member(member(&push, "data"), "result"));
      }
    }
    return out;
  }

  // The result at `index` of run `job` of tab `tab` saved by the app as
  // `format` into `file`; the job's outcome and the messages of its notices.
  std::string export_result(const std::string& conn, int tab, const std::string& job, int index,
                            std::string_view format, const std::filesystem::path& file, std::string_view options,
                            std::vector<std::string>& notices) {
    const Value started = ask("exportResult", R"({"conn":)" + conn + R"(,"tab":)" + std::to_string(tab) +
                                                  R"(,"run":)" + job + R"(,"index":)" +
                                                  std::to_string(index) + R"(,"format":")" + std::string(format) +
                                                  R"(","path":)" + json_string(file.string()) +
                                                  R"(,"overwrite":true,"options":)" + std::string(options) + "}");
    const std::string ended = job_outcome(started);
    const std::string id = json_text(member(member(&started, "result"), "jobId"));
    notices.clear();
    for (const Value& push : pushes()) {
      // Each payload comes once on the jobs scope (and again on the tab's).
      const Value* data = member(&push, "data");
      if (json_text(member(&push, "scope")) == R"("jobs")" && json_text(member(data, "jobId")) == id &&
          json_text(member(member(data, "data"), "type")) == R"("notice")") {
        notices.push_back(json_text(member(member(data, "data"), "message")));
      }
    }
    return ended;
  }

  // Each row's id and the UTF-8 bytes of its text in hex, read by the
  // server's own client.
  std::string stored(const std::string& db) {
    return live_.run(live_.postgres()
                         ? "SELECT id || ':' || encode(convert_to(t, 'UTF8'), 'hex') FROM enc ORDER BY id;"
                         : "SELECT CONCAT(id, ':', LOWER(HEX(CONVERT(t USING utf8mb4)))) FROM enc ORDER BY id;",
                     db);
  }

  LiveSqlServer live_;
  std::vector<std::string> made_;
};

// A statement that would switch the session's client encoding is refused
// before it runs: the script stops there, as after any refused statement,
// and the tab's later statements store the characters typed.
TEST_P(EncodingsLive, AStatementSwitchingTheClientEncodingIsRefusedAndStoresNothing) {
  if (!server_) return;
  const std::string db = make_latin1_database();
  const std::string conn = connect_to(db);
  const bool pg = live_.postgres();
  live_.run(pg ? "CREATE TABLE enc (id int, t text);"
               : "CREATE TABLE enc (id int, t VARCHAR(20) CHARACTER SET utf8mb4);",
            db);
  const std::vector<std::string> switches =
      pg ? std::vector<std::string>{"SET client_encoding TO 'LATIN1'", "SELECT set_config('client_encoding', 'WIN1252', false)",
                                    "SET LOCAL client_encoding = 'LATIN1'"}
         : std::vector<std::string>{"SET NAMES latin1", "SET character_set_client = cp1251",
                                    "SET STATEMENT collation_connection = latin1_bin FOR SELECT 1"};
  int id = 0;
  for (const std::string& change : switches) {
    SCOPED_TRACE(change);
    const std::string first = std::to_string(++id);
    const std::string second = std::to_string(++id);
    const std::string job = run_all(conn, 1,
                                    "INSERT INTO enc VALUES (" + first + ", 'Ça');\n" + change + ";\nINSERT INTO enc VALUES (" +
                                        second + ", 'Ça');");
    const std::vector<const Value*> results = statement_results(job);
    ASSERT_EQ(results.size(), 3u);
    const std::string message = json_text(member(member(results[1], "error"), "message"));
    EXPECT_TRUE(message.starts_with(R"("VESK keeps every session in UTF-8)")) << json_text(results[1]);
    EXPECT_NE(json_text(member(member(results[1], "error"), "hint")).find(pg ? "convert_to(" : "CONVERT("),
              std::string::npos);
    EXPECT_EQ(json_text(member(results[2], "kind")), R"("skipped")") << json_text(results[2]);
  }
  // The same tab's session still reads the app's UTF-8.
  run_all(conn, 1, "INSERT INTO enc VALUES (9, 'Ça')");
  EXPECT_EQ(stored(db), "1:c38761\n3:c38761\n5:c38761\n9:c38761\n");
}

// The app's own SQL export of a UTF-8 table, restored by the app into a
// LATIN1 database, holds the same characters: the file names its encoding.
TEST_P(EncodingsLive, AnSqlExportRestoredIntoALatin1DatabaseKeepsItsCharacters) {
  if (!server_) return;
  if (!live_.postgres()) GTEST_SKIP() << "PostgreSQL only";
  const std::string source = make_database("UTF8");
  const std::string target = make_latin1_database();
  for (const std::string& db : {source, target}) live_.run("CREATE TABLE enc (id int PRIMARY KEY, t text);", db);
  live_.run("INSERT INTO enc VALUES (1, 'café ß'), (2, 'Ça'), (3, '');", source);
  const std::string from = connect_to(source);
  const auto file = server_->home() / "enc.sql";
  ASSERT_EQ(export_table_sql(from, "public", "enc", file), R"({"state":"completed"})");
  EXPECT_TRUE(read_file(file).starts_with("SET client_encoding = 'UTF8';\n")) << read_file(file);

  const std::string into = connect_to(target);
  const Value restored =
      ask("restoreStart", R"({"conn":)" + into + R"(,"source":)" + json_string(file.string()) + R"(,"understood":true})");
  ASSERT_EQ(json_text(member(&restored, "error")), "(absent)") << json_text(&restored);
  EXPECT_EQ(job_outcome(restored), R"({"state":"completed"})");
  EXPECT_EQ(stored(target), stored(source));
  EXPECT_EQ(stored(target), "1:636166c3a920c39f\n2:c38761\n3:\n");
}

// A database whose sessions default to the SQL-standard interval style: the
// app's sessions keep the server's default form, so its files read back as
// the same intervals in a database of default settings.
TEST_P(EncodingsLive, IntervalsOfASqlStandardDatabaseExportInTheDefaultForm) {
  if (!server_) return;
  if (!live_.postgres()) GTEST_SKIP() << "PostgreSQL only";
  const std::string source = make_database("UTF8");
  const std::string target = make_database("UTF8");
  live_.run("ALTER DATABASE " + source + " SET IntervalStyle = 'sql_standard';");
  for (const std::string& db : {source, target}) live_.run("CREATE TABLE iv (id int PRIMARY KEY, v interval);", db);
  live_.run("INSERT INTO iv VALUES (1, '-1 day -02:03:04'), (2, '1 year 2 mons -3 days 04:05:06.5');", source);
  const std::string conn = connect_to(source);
  const auto file = server_->home() / "iv.sql";
  ASSERT_EQ(export_table_sql(conn, "public", "iv", file), R"({"state":"completed"})");
  EXPECT_NE(read_file(file).find("-1 days -02:03:04"), std::string::npos) << read_file(file);
  live_.run(read_file(file), target);
  const std::string compare = "SET IntervalStyle = 'iso_8601'; SELECT id || ' ' || v FROM iv ORDER BY id;";
  EXPECT_EQ(live_.run(compare, target), live_.run(compare, source));
  EXPECT_EQ(live_.run(compare, target), "1 P-1DT-2H-3M-4S\n2 P1Y2M-3DT4H5M6.5S\n");
}

// A table an import makes in a latin1 database holds every character of
// the UTF-8 file.
TEST_P(EncodingsLive, ATableMadeByAnImportHoldsEveryCharacterOfItsFile) {
  if (!server_) return;
  if (live_.postgres()) GTEST_SKIP() << "MariaDB only";
  const std::string db = make_latin1_database();
  const std::string conn = connect_to(db);
  const Value parsed = ask("importParse", R"({"conn":)" + conn + R"(,"format":"csv","text":)" +
                                              json_string("id,t\n1,Привет\n2,🎉 Ça\n") + "}");
  const std::string draft = json_text(member(member(&parsed, "result"), "draftId"));
  const std::string target = R"({"kind":"new","schema":)" + json_string(db) + R"(,"name":"enc"})";
  const Value mapped = ask("importMapping", R"({"draftId":)" + draft + R"(,"target":)" + target + "}");
  ASSERT_EQ(outcome(mapped), "ok") << json_text(&mapped);
  const Value checked = ask("importValidate", R"({"draftId":)" + draft + "}");
  ASSERT_EQ(json_text(member(member(&checked, "result"), "ready")), "true") << json_text(&checked);
  EXPECT_EQ(job_outcome(ask("importStart", R"({"draftId":)" + draft + "}")), R"({"state":"completed"})");
  EXPECT_EQ(stored(db), "1:d09fd180d0b8d0b2d0b5d182\n2:f09f8e8920c38761\n");
}

// In Lord Howe's zone the half hour before 02:00 on 2023-04-02 comes twice:
// 14:45 and 15:15 UTC are both 01:45. The table's SQL export keeps both
// instants (in UTC), and a CSV export, which keeps the session's text, says
// how many values read back as another instant.
TEST_P(EncodingsLive, TimestampsOfARepeatedHourKeepTheirInstants) {
  if (!server_) return;
  if (live_.postgres()) GTEST_SKIP() << "MariaDB only";
  require_zone_tables();
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string db = make_database("UTF8");
  for (const std::string table : {"ts", "twin"}) {
    live_.run("CREATE TABLE " + table + " (id INT PRIMARY KEY, v TIMESTAMP NULL);", db);
  }
  live_.run("SET time_zone = '+00:00'; INSERT INTO ts VALUES (1, '2023-04-01 14:45:00'), (2, '2023-04-01 15:15:00'),"
            " (3, '2023-01-01 00:00:00'), (4, NULL);",
            db);
  boost::urls::url url(*boost::urls::parse_uri(live_.address));
  url.set_path("/" + db);
  std::string spec = vesk::test::server_spec("mysql", url.buffer());
  spec.insert(spec.size() - 1, R"(,"timeZone":"Australia/Lord_Howe")");
  const std::string conn = save_and_connect("Lord Howe", spec, vesk::test::password_from_url(url.buffer()));

  const auto sql_file = server_->home() / "ts.sql";
  ASSERT_EQ(export_table_sql(conn, db, "ts", sql_file), R"({"state":"completed"})");
  std::string replay = read_file(sql_file);
  EXPECT_TRUE(replay.starts_with("SET time_zone = '+00:00';\n")) << replay;
  const std::size_t into = replay.find("`ts`");
  ASSERT_NE(into, std::string::npos);
  for (std::size_t at = into; (at = replay.find("`ts`", at)) != std::string::npos;) replay.replace(at, 4, "`twin`");
  live_.run("SET time_zone = 'Pacific/Chatham';\n" + replay, db);
  const std::string instants = "SELECT CONCAT(id, ':', COALESCE(UNIX_TIMESTAMP(v), 'NULL')) FROM {} ORDER BY id;";
  auto of = [&](const std::string& table) {
    std::string sql = instants;
    sql.replace(sql.find("{}"), 2, table);
    return live_.run(sql, db);
  };
  EXPECT_EQ(of("twin"), of("ts"));
  EXPECT_EQ(of("ts"), "1:1680360300\n2:1680362100\n3:1672531200\n4:NULL\n");

  const auto csv_file = server_->home() / "ts.csv";
  const Value started = ask("exportStart", R"({"conn":)" + conn + R"(,"spec":{"table":{"schema":)" + json_string(db) +
                                               R"(,"name":"ts"},"format":"csv","scope":{"kind":"all"},"path":)" +
                                               json_string(csv_file.string()) + R"(,"overwrite":true,"options":{}}})");
  const std::string job = json_text(member(member(&started, "result"), "jobId"));
  ASSERT_EQ(job_outcome(started), R"({"state":"completed"})");
  EXPECT_NE(read_file(csv_file).find("2,2023-04-02 01:45:00"), std::string::npos) << read_file(csv_file);
  std::vector<std::string> notices;
  for (const Value& push : pushes()) {
    const Value* data = member(&push, "data");
    if (json_text(member(data, "jobId")) == job && json_text(member(member(data, "data"), "type")) == R"("notice")") {
      notices.push_back(json_text(member(member(data, "data"), "message")));
    }
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].starts_with(R"("1 TIMESTAMP value falls in an hour)")) << notices[0];
  EXPECT_NE(notices[0].find("An SQL export of the table keeps every instant."), std::string::npos);
}

// A run that changed the session's date and interval styles: the result's
// SQL file names those styles, so replayed in a session of default settings
// it stores the values the result showed; its CSV file keeps the texts and
// the job says in which styles they are.
TEST_P(EncodingsLive, AResultFileReplaysUnderTheStylesItsTextsWereWrittenIn) {
  if (!server_) return;
  if (!live_.postgres()) GTEST_SKIP() << "PostgreSQL only";
  const std::string source = make_database("UTF8");
  const std::string target = make_database("UTF8");
  for (const std::string& db : {source, target}) {
    live_.run("CREATE TABLE re (id int PRIMARY KEY, d date, iv interval, t timestamptz);", db);
  }
  live_.run("INSERT INTO re VALUES (1, '2020-03-08', '-1 day -02:03:04', '2020-03-08 10:00:00+00'),"
            " (2, '2020-08-03', '1 year 2 mons -3 days', NULL);",
            source);
  const std::string conn = connect_to(source);
  const std::string job = run_all(
      conn, 1, "SET DateStyle TO 'SQL, DMY';\nSET IntervalStyle TO 'sql_standard';\nSELECT id, d, iv, t FROM re ORDER BY id");
  std::vector<std::string> notices;
  const auto sql_file = server_->home() / "re.sql";
  ASSERT_EQ(export_result(conn, 1, job, 2, "insert", sql_file, "{}", notices), R"({"state":"completed"})");
  EXPECT_NE(read_file(sql_file).find("'08/03/2020'"), std::string::npos) << read_file(sql_file);
  // Zones in such a style are abbreviations, which the job warns of.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("abbreviations"), std::string::npos) << notices[0];
  live_.run(read_file(sql_file), target);
  const std::string compare =
      "SELECT id || ' ' || to_char(d, 'YYYY-MM-DD') || ' ' || extract(epoch FROM iv) || ' ' || "
      "coalesce(extract(epoch FROM t)::text, '-') FROM re ORDER BY id;";
  EXPECT_EQ(live_.run(compare, target), live_.run(compare, source));

  ASSERT_EQ(export_result(conn, 1, job, 2, "csv", server_->home() / "re.csv", "{}", notices), R"({"state":"completed"})");
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_NE(notices[0].find("DateStyle 'SQL, DMY'"), std::string::npos) << notices[0];
  EXPECT_NE(notices[1].find("IntervalStyle 'sql_standard'"), std::string::npos) << notices[1];
  // Under the default styles the job says nothing.
  const std::string plain = run_all(conn, 2, "SELECT id, d, iv, t FROM re ORDER BY id");
  ASSERT_EQ(export_result(conn, 2, plain, 0, "json", server_->home() / "re.json", "{}", notices),
            R"({"state":"completed"})");
  EXPECT_TRUE(notices.empty()) << notices.front();
}

// A run in Lord Howe's zone reads TIMESTAMP texts of that zone, two of them
// in the repeated half hour. The result's SQL file names the zone, so
// replayed in another zone every other value keeps its instant; each export
// of the result says how many texts fall in the repeated hour.
TEST_P(EncodingsLive, AResultFileOfTimestampsNamesTheZoneTheyWereReadIn) {
  if (!server_) return;
  if (live_.postgres()) GTEST_SKIP() << "MariaDB only";
  require_zone_tables();
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string db = make_database("UTF8");
  live_.run("CREATE TABLE ts (id INT PRIMARY KEY, v TIMESTAMP NULL);", db);
  live_.run("SET time_zone = '+00:00'; INSERT INTO ts VALUES (1, '2023-04-01 14:45:00'), (2, '2023-04-01 15:15:00'),"
            " (3, '2023-01-01 00:00:00'), (4, NULL);",
            db);
  live_.run("CREATE TABLE twin LIKE ts;", db);
  const std::string conn = connect_to(db);
  const std::string job = run_all(conn, 1, "SET time_zone = 'Australia/Lord_Howe';\nSELECT id, v FROM ts ORDER BY id");
  std::vector<std::string> notices;
  const auto sql_file = server_->home() / "ts.sql";
  ASSERT_EQ(export_result(conn, 1, job, 1, "insert", sql_file, R"({"table":"twin"})", notices), R"({"state":"completed"})");
  EXPECT_TRUE(read_file(sql_file).starts_with("SET time_zone = 'Australia/Lord_Howe';\n")) << read_file(sql_file);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].starts_with(R"("2 TIMESTAMP values fall in an hour)")) << notices[0];
  live_.run("SET time_zone = 'Pacific/Chatham';\n" + read_file(sql_file), db);
  const std::string instants =
      "SELECT CONCAT(t.id, ':', COALESCE(UNIX_TIMESTAMP(t.v) = UNIX_TIMESTAMP(s.v), 'NULL')) FROM twin t JOIN ts s "
      "ON s.id = t.id ORDER BY t.id;";
  // The repeated half hour's text names only its first instant.
  EXPECT_EQ(live_.run(instants, db), "1:1\n2:0\n3:1\n4:NULL\n");

  ASSERT_EQ(export_result(conn, 1, job, 1, "csv", server_->home() / "ts.csv", "{}", notices), R"({"state":"completed"})");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].starts_with(R"("2 TIMESTAMP values fall in an hour)")) << notices[0];
}

// A SQL_ASCII database holds bytes the server never checked. The app reads
// them as they are, shows them with U+FFFD, refuses to stage over such a
// cell, and still saves the row's other cells and deletes the row.
TEST_P(EncodingsLive, ASqlAsciiDatabaseIsBrowsedAndItsOtherCellsEdited) {
  if (!server_) return;
  if (!live_.postgres()) GTEST_SKIP() << "PostgreSQL only";
  const std::string db = make_database("SQL_ASCII");
  live_.run("CREATE TABLE t (id int PRIMARY KEY, a text, b text); "
            "INSERT INTO t VALUES (1, E'caf\\xe9', 'plain'), (2, E'caf\\xe9', 'gone');",
            db);
  const std::string conn = connect_to(db);
  const std::string table = R"({"conn":)" + conn + R"(,"schema":"public","name":"t")";
  ASSERT_EQ(outcome(ask("openTable", table + "}")), "ok");
  const Value page = ask("page", table + R"(,"offset":0,"limit":10})");
  ASSERT_EQ(outcome(page), "ok") << json_text(&page);
  EXPECT_NE(json_text(&page).find("caf\xEF\xBF\xBD"), std::string::npos) << json_text(&page);

  const std::string job = run_all(conn, 1, "SELECT a FROM t ORDER BY id");
  const std::vector<const Value*> results = statement_results(job);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(json_text(member(results[0], "error")), "null") << json_text(results[0]);

  const Value refused = ask("stageCell", table + R"(,"key":["1"],"column":"a","value":"café"})");
  EXPECT_NE(outcome(refused).find("not UTF-8"), std::string::npos) << json_text(&refused);
  ASSERT_EQ(outcome(ask("stageCell", table + R"(,"key":["1"],"column":"b","value":"changed"})")), "ok");
  ASSERT_EQ(outcome(ask("deleteRows", table + R"(,"keys":[["2"]]})")), "ok");
  const Value saved = ask("save", table + "}");
  ASSERT_EQ(outcome(saved), "ok") << json_text(&saved);
  EXPECT_EQ(live_.run("SELECT id || ':' || encode(convert_to(a, 'SQL_ASCII'), 'hex') || ':' || b FROM t ORDER BY id;", db),
            "1:636166e9:changed\n");
}

INSTANTIATE_TEST_SUITE_P(Servers, EncodingsLive, ::testing::Values(SqlServer::Postgres, SqlServer::MariaDb),
                         LiveSqlServer::param_name);

}  // namespace
