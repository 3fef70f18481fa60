// Hard texts take every road out of the app and back in through the real
// server, and the database holds the same bytes afterwards, read from
// outside with each engine's own client: a CSV export of the table and of a
// query result imported back with the default options, and copies in the
// clipboard's delimited forms under every NULL and separator setting pasted
// into an empty table and saved. The texts: "\N", a network path, the word
// NULL, an empty text beside NULLs, a lone backslash, a value longer than
// the grid loads, and (where text holds NUL) texts shaped like the app's
// own binary and cut markers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "e2e/live_sql_server.h"
#include "e2e/socket_session.h"
#include "support/process.h"

namespace {

using vesk::base::json::Value;
using vesk::test::json_string;
using vesk::test::json_text;
using vesk::test::LiveSqlServer;
using vesk::test::member;
using vesk::test::outcome_of;
using vesk::test::SqlServer;

using Engine = vesk::test::LiveEngine;

// Binary mode keeps CR, LF and NUL bytes as they are on disk. A file that cannot be opened reads
// as an empty string, so a missing export shows up in the import that follows.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One instance runs per engine. SetUp fills source_, leaves twin_ empty with the same columns and
// keeps a byte snapshot in expected_. The tests move rows from source_ to twin_ through ask(),
// while run() and bytes_of() go around the server under test.
class ValueRoads : public vesk::test::SocketServerTest, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override {
    SocketServerTest::SetUp();
    // The process id keeps the table names of test processes running side by side apart in one
    // database.
    const std::string suffix = std::to_string(::getpid());
    source_ = "vr_source_" + suffix;
    twin_ = "vr_twin_" + suffix;
    if (GetParam() == Engine::Sqlite) {
      file_ = server_->home() / "roads.sqlite";
      schema_ = "main";
    } else {
      live_ = LiveSqlServer::for_test(GetParam() == Engine::Postgres ? SqlServer::Postgres : SqlServer::MariaDb);
      // This leaves SetUp only, with live_ empty. Going on would send run() down its sqlite3
      // branch with an empty file_.
      if (!live_) return;
      schema_ = live_->schema();
    }
    const bool pg = GetParam() == Engine::Postgres;
    const std::string text_type = GetParam() == Engine::Sqlite ? "TEXT" : pg ? "text" : "LONGTEXT";
    for (const std::string& table : {source_, twin_}) {
      run("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " (id int PRIMARY KEY, t " + text_type +
          ", u " + text_type + ");");
    }
    // An SQL expression for one zero byte, spliced unquoted into the INSERT. MariaDB's CHAR()
    // returns a binary string unless USING names a character set.
    const std::string nul = GetParam() == Engine::Sqlite ? "char(0)" : "CHAR(0 USING utf8mb4)";
    // SQLite has no classic repeat function: 3000 zero bytes become 3000 pairs "00" in hex, and
    // each pair turns into "ab". All engines thus get the same 6000 characters.
    const std::string longer = GetParam() == Engine::Sqlite ? "replace(hex(zeroblob(3000)), '00', 'ab')"
                                                            : std::string(pg ? "repeat" : "REPEAT") + "('ab', 3000)";
    // MariaDB reads || as a logical OR by default, so it needs CONCAT. Both arguments are SQL
    // expressions, so literals must arrive with their quotes.
    auto joined = [&](std::string_view a, std::string_view b) {
      if (GetParam() == Engine::Sqlite) return std::string(a) + " || " + std::string(b);
      return "CONCAT(" + std::string(a) + ", " + std::string(b) + ")";
    };
    // C++ halves the backslashes here: row 1 holds \N and row 2 starts with two backslashes before
    // "server". Rows 1 and 3 put a NULL beside a text that looks like one; rows 4 and 5 keep empty
    // texts and NULLs apart.
    std::string rows =
        "(1, '\\N', NULL), (2, '\\\\server\\share\\new', ''), (3, 'NULL', NULL), (4, '', ''), (5, NULL, NULL),"
        " (6, '\\', 'NULL'), (7, " + longer + ", '\\N')";
    // PostgreSQL text holds no NUL.
    if (!pg) {
      rows += ", (8, " + joined(nul, "'vesk-binary:41'") + ", " + joined(nul, "'x'") + "), (9, " +
              joined(nul, "'vesk-cut:3:ab'") + ", " + nul + ")";
    }
    // Backslashes are plain characters in these literals on every server.
    std::string insert = "INSERT INTO " + source_ + " VALUES " + rows + ";";
    // By default MariaDB takes a backslash in a literal as an escape, which would store \N as N.
    // The mode is set per session, so it travels in the same run() call as the INSERT, and CONCAT
    // keeps the modes already set.
    if (GetParam() == Engine::MariaDb) insert = "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES'); " + insert;
    run(insert);
    // Must match the ids inserted above, since the copy test builds its keys from 1 to rows_.
    rows_ = pg ? 7 : 9;
    expected_ = bytes_of(source_);
    // Hex 5c5c is the two backslashes and 736572766572 is "server". If the INSERT had lost one,
    // source and twin could still agree with each other, so the snapshot itself is checked first.
    ASSERT_NE(expected_.find("\n2:5c5c736572766572"), std::string::npos) << expected_;

    if (GetParam() == Engine::Sqlite) {
      conn_ = connect_sqlite_file("Roads", file_);
    } else {
      conn_ = connect_server("Roads", live_->engine_word(), live_->address);
    }
    for (const std::string& table : {source_, twin_}) ASSERT_EQ(outcome_of(ask("openTable", table_params(table))), "ok");
    // Only the first rows are loaded: the others are read by key when copied.
    ASSERT_EQ(outcome_of(ask("page", table_params(source_, R"("offset":0,"limit":4)"))), "ok");
  }

  void TearDown() override {
    // Skipped for SQLite, whose tables live in a file under the server's home, and when SetUp got
    // no live server.
    if (live_) run("DROP TABLE IF EXISTS " + source_ + "; DROP TABLE IF EXISTS " + twin_ + ";");
    SocketServerTest::TearDown();
  }

  // The output of `sql` from the engine's own client.
  std::string run(const std::string& sql) {
    if (live_) return live_->run(sql);
    vesk::test::ProcessOptions options;
    options.env = {{"PATH", "/usr/bin:/bin"}};
    // The SQL goes in on standard input, so one call can hold several statements.
    options.input = sql;
    const auto done = vesk::test::run_process({"/usr/bin/sqlite3", file_.string()}, options);
    // A fatal assertion cannot be used in a function that returns a value, so a failed statement
    // is recorded and the test goes on.
    EXPECT_EQ(done.exit_code, 0) << sql << "\n" << done.err;
    return done.out;
  }

  // Each row as "id:t:u", the values as hex bytes or NULL.
  std::string bytes_of(const std::string& table) {
    switch (GetParam()) {
      case Engine::Sqlite:
        // The type name follows the hex, so a text that comes back as a blob with equal bytes
        // still differs. Row 4 reads "4:text:text" and row 5 "5:NULL:NULL". SQLite's hex() turns
        // NULL into an empty string, hence the CASE.
        return run("SELECT id || ':' || CASE WHEN t IS NULL THEN 'NULL' ELSE lower(hex(t)) || typeof(t) END || ':' || "
                   "CASE WHEN u IS NULL THEN 'NULL' ELSE lower(hex(u)) || typeof(u) END FROM " + table + " ORDER BY id;");
      case Engine::Postgres:
        return run("SELECT id || ':' || coalesce(encode(convert_to(t, 'UTF8'), 'hex'), 'NULL') || ':' || "
                   "coalesce(encode(convert_to(u, 'UTF8'), 'hex'), 'NULL') FROM " + table + " ORDER BY id;");
      case Engine::MariaDb: break;
    }
    return run("SELECT CONCAT(id, ':', COALESCE(LOWER(HEX(t)), 'NULL'), ':', COALESCE(LOWER(HEX(u)), 'NULL')) FROM " +
               table + " ORDER BY id;");
  }

  // Builds the request object shared by the table methods. `more` is spliced in as raw JSON
  // members without braces, such as "offset":0,"limit":4. conn_ is also inserted unquoted, so it
  // must already be JSON text.
  std::string table_params(const std::string& name, std::string_view more = {}) {
    std::string text = R"({"conn":)" + conn_ + R"(,"schema":)" + json_string(schema_) + R"(,"name":)" + json_string(name);
    if (!more.empty()) text += "," + std::string(more);
    return text + "}";
  }

  // Waits for the job of a reply that started one; its outcome state.
  std::string job_state(const Value& started) {
    EXPECT_EQ(outcome_of(started), "ok") << json_text(&started);
    const Value* ended = wait_job_push("job.ended", json_text(member(member(&started, "result"), "jobId")));
    // The state is returned as JSON text, so callers compare it with "completed" including its
    // quotes.
    return json_text(member(member(member(ended, "data"), "outcome"), "state"));
  }

  // Imports CSV text into the empty twin with the default options.
  void import_into_twin(const std::string& csv, std::string_view options = {}) {
    // The draftId from the parse ties the mapping, validation and start together, in that order.
    // The twin must be empty because the ids are its primary key. A failed ASSERT only leaves this
    // helper; the caller's byte comparison still runs.
    std::string parse = R"({"conn":)" + conn_ + R"(,"format":"csv","text":)" + json_string(csv);
    if (!options.empty()) parse += R"(,"options":)" + std::string(options);
    const Value parsed = ask("importParse", parse + "}");
    ASSERT_EQ(outcome_of(parsed), "ok") << json_text(&parsed);
    EXPECT_EQ(json_text(member(member(&parsed, "result"), "legacy")), "false") << json_text(&parsed);
    const std::string draft = json_text(member(member(&parsed, "result"), "draftId"));
    const std::string target =
        R"({"kind":"existing","schema":)" + json_string(schema_) + R"(,"name":)" + json_string(twin_) + "}";
    ASSERT_EQ(outcome_of(ask("importMapping", R"({"draftId":)" + draft + R"(,"target":)" + target + "}")), "ok");
    const Value checked = ask("importValidate", R"({"draftId":)" + draft + "}");
    ASSERT_EQ(json_text(member(member(&checked, "result"), "ready")), "true") << json_text(&checked);
    EXPECT_EQ(job_state(ask("importStart", R"({"draftId":)" + draft + "}")), R"("completed")");
  }

  // Empty for SQLite; run() and TearDown use this to choose their path.
  std::optional<LiveSqlServer> live_;
  std::filesystem::path file_;
  std::string schema_, source_, twin_, conn_, expected_;
  int rows_ = 0;
};

TEST_P(ValueRoads, CsvExportsImportBackAsWritten) {
  if (HasFatalFailure() || IsSkipped()) return;
  const auto table_file = server_->home() / "table.csv";
  const Value exported =
      ask("exportStart", R"({"conn":)" + conn_ + R"(,"spec":{"table":{"schema":)" + json_string(schema_) +
                             R"(,"name":)" + json_string(source_) + R"(},"format":"csv","scope":{"kind":"all"},"path":)" +
                             json_string(table_file.string()) + R"(,"overwrite":true,"options":{}}})");
  // The file is read only after the job has ended, as before that it may be incomplete.
  ASSERT_EQ(job_state(exported), R"("completed")");
  import_into_twin(read_file(table_file));
  EXPECT_EQ(bytes_of(twin_), expected_);

  // A query result written with another separator reads back the same way.
  run("DELETE FROM " + twin_ + ";");
  const Value started = ask("runQuery", R"({"conn":)" + conn_ + R"(,"tab":1,"sql":)" +
                                            json_string("SELECT id, t, u FROM " + source_ + " ORDER BY id") +
                                            R"(,"scope":"current","atomic":false})");
  ASSERT_EQ(job_state(started), R"("completed")");
  // The query's job id names the run whose result is exported; the tab must be the same in both
  // requests.
  const std::string run_id = json_text(member(member(&started, "result"), "jobId"));
  const auto result_file = server_->home() / "result.csv";
  const Value saved = ask("exportResult", R"({"conn":)" + conn_ + R"(,"tab":1,"run":)" + run_id +
                                              R"(,"index":0,"format":"csv","path":)" + json_string(result_file.string()) +
                                              R"(,"overwrite":true,"options":{"delimiter":";"}})");
  ASSERT_EQ(job_state(saved), R"("completed")");
  // The file was written with semicolons, so the parse is told the same delimiter.
  import_into_twin(read_file(result_file), R"({"delimiter":";"})");
  EXPECT_EQ(bytes_of(twin_), expected_);
}

TEST_P(ValueRoads, CopiesPasteBackToTheSameValuesUnderEverySetting) {
  if (HasFatalFailure() || IsSkipped()) return;
  std::string keys = "[";
  // Each key is an array of strings, even for the integer id: seven rows give [["1"],["2"], and so
  // on up to ["7"]].
  for (int i = 1; i <= rows_; ++i) keys += (i > 1 ? ",[\"" : "[\"") + std::to_string(i) + "\"]";
  keys += "]";
  // Ten of the 18 combinations: all three NULL texts with a comma in both formats, then four that
  // bring in the semicolon and the tab.
  const struct {
    const char* null_text;
    const char* delimiter;
    const char* format;
  } settings[] = {
      {"empty", "comma", "tsv"},     {"null", "comma", "tsv"},    {"backslash", "comma", "tsv"},
      {"empty", "comma", "csv"},     {"null", "comma", "csv"},    {"backslash", "comma", "csv"},
      {"null", "semicolon", "tsv"},  {"empty", "tab", "tsv"},     {"null", "tab", "csv"},
      {"backslash", "semicolon", "csv"},
  };
  for (const auto& s : settings) {
    SCOPED_TRACE(std::string(s.null_text) + " " + s.delimiter + " " + s.format);
    // The patch outlives a round, so both settings are sent each time and nothing carries over
    // from the round before.
    const Value patched = ask("patchSettings", std::string(R"({"tables":{"copyNullText":")") + s.null_text +
                                                   R"(","copyDelimiter":")" + s.delimiter + R"("}})");
    ASSERT_EQ(outcome_of(patched), "ok") << json_text(&patched);
    // Rows saved in the previous round would clash with the pasted ids and could hide a paste that
    // did nothing.
    run("DELETE FROM " + twin_ + ";");
    const Value copied =
        ask("copyRows", table_params(source_, R"("keys":)" + keys + R"(,"format":")" + s.format + "\""));
    ASSERT_EQ(outcome_of(copied), "ok") << json_text(&copied);
    const std::string text(member(member(&copied, "result"), "text")->as_string());
    // The copied text was decoded from the reply's JSON and is encoded again here, so tabs, quotes
    // and NUL bytes survive the request.
    const Value pasted = ask("pasteRows", table_params(twin_, R"("text":)" + json_string(text)));
    ASSERT_EQ(outcome_of(pasted), "ok") << json_text(&pasted) << "\n" << text;
    // The comparison below reads the database from outside, so the pasted rows must be saved
    // first.
    const Value saved = ask("save", table_params(twin_));
    ASSERT_EQ(outcome_of(saved), "ok") << json_text(&saved);
    EXPECT_EQ(bytes_of(twin_), expected_) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ValueRoads, ::testing::Values(Engine::Sqlite, Engine::Postgres, Engine::MariaDb),
                         vesk::test::live_engine_name);

}  // namespace
