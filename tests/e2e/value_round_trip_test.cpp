// Values that leave the app as text run back to the same data: a table of
// hard values (doubles that 15 digits do not hold, the largest and the
// smallest subnormal double, zeros, infinities, integers past 2^53, text
// holding a NUL, blobs, a column without a type) copied with "copyRows" as
// INSERT and JSON and exported as SQL, CSV and JSON through the real server,
// run back into an empty table and compared from outside the app.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/parse.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "base/text/utf8.h"
#include "e2e/socket_session.h"
#include "support/process.h"
#include "support/test_servers.h"

namespace {

using vesk::base::json::Value;
using vesk::test::json_string;
using vesk::test::json_text;
using vesk::test::member;
using vesk::test::outcome_of;

// Binary mode keeps CR, LF and NUL bytes as they lie in the file. A file that cannot be opened
// gives an empty string and no failure here, so a missing export only shows in the caller's
// comparison.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every row of `sql` on the SQLite file, its cells joined by "|".
std::vector<std::string> sqlite_rows(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  std::vector<std::string> rows;
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  // A statement that failed to prepare stays null and skips the loop, giving an empty list. Any
  // step result other than SQLITE_ROW ends the loop, so the tests compare the whole list or check
  // its size first.
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      if (c > 0) row += '|';
      // SQLite hands the cell out as NUL-terminated UTF-8 whatever the file's encoding, and the
      // append stops at the first NUL. Queries that must show such bytes turn them into hex first.
      // An SQL NULL comes as a null pointer, but a column wrapped in quote() arrives as the text
      // NULL instead.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
      row += text == nullptr ? "(null)" : text;
    }
    rows.push_back(row);
  }
  // The statement has to go before the connection: sqlite3_close refuses to close while a
  // statement is open. Finalizing a null statement does nothing, so the failed prepare needs no
  // branch of its own.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// Runs a script on the SQLite file; the error text, empty on success.
std::string sqlite_script(const std::filesystem::path& file, const std::string& sql) {
  // Opening a path that does not exist creates the database, which is how the tests make their
  // source files and their empty target files.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  // The length is given by the text's own end: a NUL inside would cut it,
  // as it cuts the sqlite3 shell.
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // The message belongs to SQLite's allocator, so it is copied into a string before sqlite3_free
  // releases it.
  std::string message = error == nullptr ? "" : error;
  sqlite3_free(error);
  sqlite3_close(db);
  // SQLite would have run only the part before the NUL and could still report success, so that
  // case is turned into an error. A real SQL error keeps its own text.
  if (message.empty() && sql.find('\0') != std::string::npos) message = "the script holds a NUL";
  return message;
}

// Builds the request JSON for the table methods and takes the produced text out of the replies, so
// each test can run that text in a database client and compare the tables without asking the app.
class ValueRoundTrip : public vesk::test::SocketServerTest {
 protected:
  std::string table_params(const std::string& conn, std::string_view schema, std::string_view name,
                           std::string_view more = {}) {
    // `conn` goes in unquoted, so it must already be JSON text, while schema and name are quoted
    // here. `more` is raw members without a leading comma: passing "offset":0,"limit":20 ends the
    // object with ,"offset":0,"limit":20}.
    std::string text = R"({"conn":)" + conn + R"(,"schema":)" + json_string(schema) + R"(,"name":)" + json_string(name);
    if (!more.empty()) text += "," + std::string(more);
    return text + "}";
  }

  // The rows of keys 1..count copied in `format`.
  std::string copy_rows(const std::string& conn, std::string_view schema, std::string_view name, int count,
                        std::string_view format) {
    std::string keys = "[";
    // Each key is an array with the text of its one key column: a count of 2 gives [["1"],["2"]].
    // The table must therefore hold the ids 1 to count under a single-column key.
    for (int i = 1; i <= count; ++i) keys += (i > 1 ? ",[\"" : "[\"") + std::to_string(i) + "\"]";
    keys += "]";
    Value copied = ask("copyRows", table_params(conn, schema, name,
                                                R"("keys":)" + keys + R"(,"format":)" + json_string(format)));
    EXPECT_EQ(outcome_of(copied), "ok") << json_text(&copied);
    const Value* text = member(member(&copied, "result"), "text");
    // A reply without a text gives an empty string. The check above has recorded the failure by
    // then, and the test goes on to its own comparisons.
    return text != nullptr && text->is_string() ? std::string(text->as_string()) : std::string();
  }

  // The whole table exported in `format` to a file under the home: its text.
  std::string export_table(const std::string& conn, std::string_view schema, std::string_view name,
                           std::string_view format) {
    // The name comes from table and format alone, such as vals.csv, so a second export of the same
    // table in one test lands on the same path. The request sets overwrite for that reason.
    const auto path = server_->home() / (std::string(name) + "." + std::string(format));
    Value started = ask("exportStart", R"({"conn":)" + conn + R"(,"spec":{"table":{"schema":)" + json_string(schema) +
                                           R"(,"name":)" + json_string(name) + R"(},"format":)" + json_string(format) +
                                           R"(,"scope":{"kind":"all"},"path":)" + json_string(path.string()) +
                                           R"(,"overwrite":true,"options":{}}})");
    EXPECT_EQ(outcome_of(started), "ok") << json_text(&started);
    // The reply to exportStart only names the job. The file may be read once the push for that job
    // id has come; reading earlier could find it missing or half written.
    const Value* ended = wait_job_push("job.ended", json_text(member(member(&started, "result"), "jobId")));
    EXPECT_NE(json_text(ended).find(R"("completed")"), std::string::npos) << json_text(ended);
    return read_file(path);
  }

  // The members `key` of the objects of a JSON array text, as written.
  static std::vector<std::string> json_members(std::string_view text, std::string_view key) {
    // Each member is turned back into JSON text, so the number 5 gives 5 and the text 5 gives "5"
    // with its quotes, and a comparison sees the difference. Text that is no JSON array fails the
    // check and gives an empty list.
    std::vector<std::string> values;
    auto parsed = vesk::base::json::parse(text);
    EXPECT_TRUE(parsed && parsed->is_array()) << text;
    if (!parsed || !parsed->is_array()) return values;
    for (const Value& row : parsed->as_array()) values.push_back(json_text(member(&row, key)));
    return values;
  }
};

// The same query is run on the source file and on a new file filled by the produced script, and
// the two lists must be equal. JSON and CSV are not run back; their texts are compared with fixed
// lists.
TEST_F(ValueRoundTrip, SqliteValuesRunBackByTheirStorageClass) {
  const auto source = server_->home() / "values.sqlite";
  // Column u has no declared type, so SQLite stores what it is given without converting it: 5
  // stays an integer and '5' stays text. The REAL column would turn an integer into a double.
  const std::string schema = "CREATE TABLE vals(id INTEGER PRIMARY KEY, r REAL, u, t TEXT, b BLOB);";
  // 0.1 + 0.2 needs 17 digits to read back as the same double. 9007199254740993 is 2^53 + 1, which
  // a double would round to 9007199254740992. 9e999 is past the largest double, so SQLite stores
  // infinity, while '1e999' in column t must stay text.
  ASSERT_EQ(sqlite_script(source, schema +
                                      "INSERT INTO vals VALUES"
                                      " (1, 0.1 + 0.2, 5, 'plain', x''),"
                                      " (2, 1.0 / 3, 1.5, 'a' || char(0) || 'b', x'00ff'),"
                                      " (3, 1.7976931348623157e308, '5', 'it''s', x'000102fdfeff'),"
                                      " (4, 4.9406564584124654e-324, x'00ff', char(0), NULL),"
                                      " (5, -0.0, 9007199254740993, NULL, x'27'),"
                                      " (6, 9e999, 0.30000000000000004, '', NULL),"
                                      " (7, -9e999, NULL, 'x', NULL),"
                                      " (8, 123456789.12345679, -9223372036854775808, '1e999', NULL);"),
            "");
  // quote() writes text in quotes and blobs as X'..', and typeof() names the storage class, so a
  // value that comes back looking alike but in another class still differs.
  const std::string compared =
      "SELECT id, quote(r), typeof(r), quote(u), typeof(u), quote(t), typeof(t), quote(b) FROM vals ORDER BY id";
  const std::vector<std::string> expected = sqlite_rows(source, compared);
  ASSERT_EQ(expected.size(), 8u);
  // Checks the source itself before anything is compared with it: the integer past 2^53 is whole,
  // and the row written as -0.0 reads 0.0, which the copies are then held to.
  ASSERT_EQ(expected[4], "5|0.0|real|9007199254740993|integer|NULL|null|X'27'");

  const std::string conn = connect_sqlite_file("Values", source);
  ASSERT_EQ(outcome_of(ask("openTable", table_params(conn, "main", "vals"))), "ok");
  ASSERT_EQ(outcome_of(ask("page", table_params(conn, "main", "vals", R"("offset":0,"limit":20)"))), "ok");

  int round = 0;
  // Each script gets a new numbered file, so rows left by an earlier round cannot stand in for
  // missing ones. An ASSERT in here leaves only the lambda, and the test carries on with the next
  // script.
  auto runs_back = [&](const std::string& sql, std::string_view how) {
    const auto back = server_->home() / ("back" + std::to_string(++round) + ".sqlite");
    ASSERT_EQ(sqlite_script(back, schema), "");
    EXPECT_EQ(sqlite_script(back, sql), "") << how << "\n" << sql;
    EXPECT_EQ(sqlite_rows(back, compared), expected) << how << "\n" << sql;
  };
  const std::string inserts = copy_rows(conn, "main", "vals", 8, "insert");
  // The NUL of row 2 has to be spelled as char(0), because a raw one would end the script for
  // sqlite_script.
  EXPECT_NE(inserts.find("'a' || char(0) || 'b'"), std::string::npos) << inserts;
  runs_back(inserts, "copyRows insert");
  runs_back(export_table(conn, "main", "vals", "sql"), "SQL export");

  // JSON and CSV are read by other programs: each number is the shortest
  // text of its double, a number in a column without a type stays a number.
  const std::vector<std::string> reals = {"0.30000000000000004", "0.3333333333333333", "1.7976931348623157e308",
                                          "5e-324",              "0.0",                "\"Inf\"",
                                          "\"-Inf\"",            "123456789.12345679"};
  // One entry for each row in id order. Row 3 holds the text 5 and must keep its quotes, unlike
  // the number 5 of row 1. Row 4 is a blob, which JSON has no type for, so it comes as an object
  // with its hex digits.
  const std::vector<std::string> untyped = {
      "5", "1.5", "\"5\"", R"({"$binary":"00FF"})", "9007199254740993", "0.30000000000000004", "null",
      "-9223372036854775808"};
  for (const std::string& text : {copy_rows(conn, "main", "vals", 8, "json"), export_table(conn, "main", "vals", "json")}) {
    EXPECT_EQ(json_members(text, "r"), reals) << text;
    EXPECT_EQ(json_members(text, "u"), untyped) << text;
  }
  const std::string csv = export_table(conn, "main", "vals", "csv");
  // Each piece starts at the line break and the id, which ties it to one row, and ends with a
  // comma, so a number with further digits does not match. CSV has no types: the text 5 of row 3
  // looks like a number here.
  for (std::string_view real : {"\n1,0.30000000000000004,5,", "\n2,0.3333333333333333,1.5,",
                                "\n3,1.7976931348623157e308,5,", "\n4,5e-324,0x00FF,"}) {
    EXPECT_NE(csv.find(real), std::string::npos) << real << "\n" << csv;
  }

  // A staged text holding a NUL is reviewed in a form that runs as written.
  ASSERT_EQ(outcome_of(ask("stageCell", table_params(conn, "main", "vals",
                                                     R"("key":["7"],"column":"t","value":"x\u0000y")"))),
            "ok");
  // The change is only staged, not saved, so the statement is read from the review and the source
  // file keeps its old text.
  const Value review = ask("reviewSql", table_params(conn, "main", "vals"));
  const Value* sql = member(member(&review, "result"), "sql");
  ASSERT_TRUE(sql != nullptr && sql->is_string()) << json_text(&review);
  EXPECT_NE(sql->as_string().find("SET \"t\" = 'x' || char(0) || 'y' WHERE \"id\" = 7;"), std::string_view::npos)
      << sql->as_string();
}

// SQLite reads a quoted text into the file's own encoding: the app's SQL
// export and copy as INSERT of a UTF-16 file replay the same characters into
// a file like it and into a new UTF-8 file, through the sqlite3 shell, and
// only a text that begins with NUL is marked on the page.
TEST_F(ValueRoundTrip, SqliteUtf16TextsReplayInEveryFilesEncoding) {
  const std::string schema = "CREATE TABLE vals(id INTEGER PRIMARY KEY, t TEXT);";
  // The emoji lies outside the 16-bit range and takes two UTF-16 units. Row 4 begins with U+4E00,
  // whose bytes in UTF-16le are 00 4E: its first byte is zero although it holds no NUL character,
  // so it must not be taken for a text like row 2.
  const std::string rows =
      "INSERT INTO vals VALUES (1, 'caf\xC3\xA9 \xF0\x9F\x8E\x89'), (2, char(0) || 'x'),"
      " (3, 'a' || char(13) || char(10) || 'b'), (4, '\xE4\xB8\x80x'), (5, 'caf\xC3\xA9'), (6, 'it''s');";
  // The cast to BLOB exposes the bytes in the file's own encoding. The text of row 5 gives
  // 636166C3A9 in a UTF-8 file but 630061006600E900 in a UTF-16le one.
  const std::string bytes = "SELECT id, typeof(t), hex(CAST(t AS BLOB)) FROM vals ORDER BY id";
  const std::vector<std::string> utf8 = {"1|text|636166C3A920F09F8E89", "2|text|0078", "3|text|610D0A62",
                                         "4|text|E4B88078",             "5|text|636166C3A9", "6|text|69742773"};
  // The script goes in on standard input. Both the exit code and the error output are checked, so
  // a complaint from the shell fails the test even when it exits with 0.
  auto replay = [&](const std::filesystem::path& file, const std::string& sql) {
    vesk::test::ProcessOptions options;
    options.env = {{"PATH", "/usr/bin:/bin"}};
    options.input = sql;
    const auto done = vesk::test::run_process({"/usr/bin/sqlite3", "-batch", file.string()}, options);
    EXPECT_EQ(done.exit_code, 0) << sql << "\n" << done.err;
    EXPECT_EQ(done.err, "") << sql;
  };
  // One counter numbers the source, alike and fresh files together. The first encoding uses u16_1,
  // alike_2, fresh_3, alike_4 and fresh_5, and the second starts at u16_6, so no database is
  // filled twice.
  int made = 0;
  for (const std::string encoding : {"UTF-16le", "UTF-16be"}) {
    SCOPED_TRACE(encoding);
    const auto source = server_->home() / ("u16_" + std::to_string(++made) + ".sqlite");
    ASSERT_EQ(sqlite_script(source, "PRAGMA encoding = '" + encoding + "';" + schema + rows), "");
    const std::vector<std::string> expected = sqlite_rows(source, bytes);
    ASSERT_EQ(expected.size(), 6u);
    ASSERT_NE(expected, utf8);

    const std::string conn = connect_sqlite_file("U16 " + std::to_string(made), source);
    ASSERT_EQ(outcome_of(ask("openTable", table_params(conn, "main", "vals"))), "ok");
    const Value page = ask("page", table_params(conn, "main", "vals", R"("offset":0,"limit":20)"));
    ASSERT_EQ(outcome_of(page), "ok") << json_text(&page);
    const std::string shown = json_text(&page);
    // Equal first and last positions mean the marker occurs at most once. The next check finds it
    // in row 2, so together they show that no other row is marked.
    EXPECT_EQ(shown.find("vesk-text:"), shown.rfind("vesk-text:")) << shown;
    EXPECT_NE(shown.find(R"(["2","\u0000vesk-text:\u0000x"])"), std::string::npos) << shown;
    EXPECT_NE(shown.find(R"(["5","café"])"), std::string::npos) << shown;

    const std::string inserts = copy_rows(conn, "main", "vals", 6, "insert");
    const std::string exported = export_table(conn, "main", "vals", "sql");
    for (const std::string* sql : {&inserts, &exported}) {
      // A cast from hex carries the bytes of one encoding, and a file in another would read them
      // as different characters. The script has to hold the characters themselves.
      EXPECT_EQ(sql->find("CAST(X'"), std::string::npos) << *sql;
      // Row 3 contains a CR, so the script has to spell it in some other way than as a raw byte.
      EXPECT_EQ(sql->find('\r'), std::string::npos) << *sql;
      const auto alike = server_->home() / ("alike_" + std::to_string(++made) + ".sqlite");
      ASSERT_EQ(sqlite_script(alike, "PRAGMA encoding = '" + encoding + "';" + schema), "");
      replay(alike, *sql);
      EXPECT_EQ(sqlite_rows(alike, bytes), expected) << *sql;
      const auto fresh = server_->home() / ("fresh_" + std::to_string(++made) + ".sqlite");
      ASSERT_EQ(sqlite_script(fresh, schema), "");
      replay(fresh, *sql);
      EXPECT_EQ(sqlite_rows(fresh, bytes), utf8) << *sql;
    }
  }
}

// A SQLite text that is not valid UTF-8: copy as INSERT and the SQL export
// write its bytes exactly, CSV and JSON exports write U+FFFD and say how
// many values they changed, and the grid refuses to stage over it while the
// row's other cells still save.
TEST_F(ValueRoundTrip, SqliteTextsThatAreNotUtf8KeepTheirBytesWhereTheyCan) {
  const auto source = server_->home() / "bytes.sqlite";
  const std::string schema = "CREATE TABLE vals(id INTEGER PRIMARY KEY, t TEXT, u TEXT);";
  // In UTF-8 the byte e9 opens a sequence of three, and here nothing follows it; ff occurs in no
  // UTF-8 text at all. The cast marks the bytes as TEXT without checking them, which a quoted text
  // in this script could not show as clearly.
  ASSERT_EQ(sqlite_script(source, schema + "INSERT INTO vals VALUES (1, CAST(X'636166e9' AS TEXT), 'x'),"
                                           " (2, 'fine', CAST(X'ff' AS TEXT));"),
            "");
  const std::string bytes = "SELECT id, hex(t), hex(u) FROM vals ORDER BY id";
  const std::vector<std::string> expected = sqlite_rows(source, bytes);
  ASSERT_EQ(expected, (std::vector<std::string>{"1|636166E9|78", "2|66696E65|FF"}));
  const std::string conn = connect_sqlite_file("Bytes", source);
  ASSERT_EQ(outcome_of(ask("openTable", table_params(conn, "main", "vals"))), "ok");
  ASSERT_EQ(outcome_of(ask("page", table_params(conn, "main", "vals", R"("offset":0,"limit":20)"))), "ok");

  for (const std::string& sql : {copy_rows(conn, "main", "vals", 2, "insert"), export_table(conn, "main", "vals", "sql")}) {
    // A quoted literal could not carry the stray byte as valid text, so the value is written as
    // hex and cast back to TEXT, which keeps its storage class.
    EXPECT_NE(sql.find("CAST(X'636166e9' AS TEXT)"), std::string::npos) << sql;
    const auto back = server_->home() / ("bytes_back" + std::to_string(sql.size()) + ".sqlite");
    ASSERT_EQ(sqlite_script(back, schema), "");
    EXPECT_EQ(sqlite_script(back, sql), "") << sql;
    EXPECT_EQ(sqlite_rows(back, bytes), expected) << sql;
  }
  for (const std::string format : {"csv", "json"}) {
    const std::string text = export_table(conn, "main", "vals", format);
    // EF BF BD is U+FFFD in UTF-8: the three letters survive and the single bad byte becomes one
    // replacement character.
    EXPECT_NE(text.find("caf\xEF\xBF\xBD"), std::string::npos) << text;
    EXPECT_TRUE(vesk::base::is_valid_utf8(text)) << text;
    bool told = false;
    for (const Value& push : socket_->pushes()) {
      const std::string payload = json_text(member(member(&push, "data"), "data"));
      // The count of 2 is one value in column t of row 1 and one in column u of row 2.
      if (payload.find("2 values hold bytes that are not UTF-8") != std::string::npos) told = true;
    }
    EXPECT_TRUE(told) << format;
    // Emptied after each format, so the message of the CSV export cannot satisfy the check for
    // JSON.
    socket_->pushes().clear();
  }

  const Value refused = ask("stageCell", table_params(conn, "main", "vals", R"("key":["1"],"column":"t","value":"cafe")"));
  EXPECT_NE(outcome_of(refused).find("not UTF-8"), std::string::npos) << json_text(&refused);
  // The same row as the refused change, but its other column, whose text is valid.
  ASSERT_EQ(outcome_of(ask("stageCell", table_params(conn, "main", "vals", R"("key":["1"],"column":"u","value":"y")"))),
            "ok");
  const Value saved = ask("save", table_params(conn, "main", "vals"));
  ASSERT_EQ(outcome_of(saved), "ok") << json_text(&saved);
  // Only the 78 of u has become 79, the change from x to y. The bytes 636166E9 beside it are as
  // before, so saving the row did not rewrite its unreadable text.
  EXPECT_EQ(sqlite_rows(source, bytes), (std::vector<std::string>{"1|636166E9|79", "2|66696E65|FF"}));
}

// The output of a client program given `sql` on standard input.
std::string client_output(const std::vector<std::string>& command, const std::string& sql) {
  vesk::test::ProcessOptions options;
  options.env = {{"PATH", "/usr/bin:/bin"}};
  options.input = sql;
  const auto done = vesk::test::run_process(command, options);
  // Only the start of the script goes into the failure message, since an exported one may be long.
  // The returned text is standard output alone; the error output shows up only when this check
  // fails.
  EXPECT_EQ(done.exit_code, 0) << sql.substr(0, 2000) << "\n" << done.err;
  return done.out;
}

TEST_F(ValueRoundTrip, PostgresFloatsRunBackBitForBit) {
  VESK_REQUIRE_POSTGRES(pg);
  // -X skips the user's startup file, and -q, -A and -t leave bare rows with cells split by "|".
  // Without ON_ERROR_STOP, psql would run on after a failed statement and exit with 0, and
  // client_output would not notice.
  const std::vector<std::string> psql = {"/usr/bin/psql", pg.libpq_conninfo(), "-X", "-q", "-A", "-t", "-v",
                                         "ON_ERROR_STOP=1"};
  // The process id keeps runs at the same time on one server out of each other's table. The DROP
  // below removes one left by an earlier process with the same id.
  const std::string table = "vt_values_" + std::to_string(::getpid());
  // Negative zero is given as the quoted '-0', since the bare number -0 is an integer and loses
  // its sign. 16777217 is 2^24 + 1, one more than a float4 can tell apart, so it is stored as
  // 16777216.
  client_output(psql, "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                          " (id int PRIMARY KEY, d float8, f float4, n bigint, t text, b bytea); INSERT INTO " + table +
                          " VALUES"
                          " (1, 0.1::float8 + 0.2::float8, 0.1, 9007199254740993, 'it''s \\ plain', '\\x00ff'),"
                          " (2, 1::float8 / 3, 1::float4 / 3, -9223372036854775808, '', '\\x'),"
                          " (3, 1.7976931348623157e308, 3.4028235e38, NULL, NULL, NULL),"
                          " (4, 4.9406564584124654e-324, 1.4e-45, 0, 'x', '\\x27'),"
                          " (5, '-0', '-0', 1, 'y', NULL),"
                          " (6, 'NaN', 'NaN', 2, 'z', NULL),"
                          " (7, 'Infinity', '-Infinity', 3, 'w', NULL),"
                          " (8, '-Infinity', 16777217, 4, 'v', NULL),"
                          " (9, 123456789.12345679, 0.30000001, 5, 'u', NULL);");
  // float8send and float4send return the stored bits, so the comparison does not rest on how the
  // server rounds its text. Negative zero, for one, shows as 8000000000000000.
  const std::string compared = "SELECT id, d::text, float8send(d), f::text, float4send(f), n, t, b FROM " + table +
                               " ORDER BY id;";
  const std::string expected = client_output(psql, compared);
  ASSERT_NE(expected.find("5|-0|\\x8000000000000000|-0|\\x80000000|"), std::string::npos) << expected;

  const std::string conn = connect_server("Pg", "postgres", std::getenv("VESK_TEST_PG"));
  ASSERT_EQ(outcome_of(ask("openTable", table_params(conn, "public", table))), "ok");
  ASSERT_EQ(outcome_of(ask("page", table_params(conn, "public", table, R"("offset":0,"limit":20)"))), "ok");
  // Both scripts are taken from the original rows before the loop below, which empties the table
  // and refills it from each script in turn.
  const std::string inserts = copy_rows(conn, "public", table, 9, "insert");
  const std::string exported = export_table(conn, "public", table, "sql");
  for (const std::string& sql : {inserts, exported}) {
    client_output(psql, "DELETE FROM " + table + ";\n" + sql);
    EXPECT_EQ(client_output(psql, compared), expected) << sql;
  }
  // Postgres gives these spellings, with e+308 and a kept -0, where the SQLite test has e308 and
  // 0.0. NaN and the infinities are quoted because JSON has no numbers for them.
  const std::vector<std::string> doubles = {"0.30000000000000004", "0.3333333333333333", "1.7976931348623157e+308",
                                            "5e-324", "-0", "\"NaN\"", "\"Infinity\"", "\"-Infinity\"",
                                            "123456789.12345679"};
  EXPECT_EQ(json_members(copy_rows(conn, "public", table, 9, "json"), "d"), doubles);
  client_output(psql, "DROP TABLE " + table + ";");
}

TEST_F(ValueRoundTrip, MariadbFloatsAndNulTextRunBack) {
  VESK_REQUIRE_MYSQL(my);
  // --batch separates the cells with tabs, and --skip-column-names leaves only the rows. The
  // client stops at the first failed statement with a non-zero exit code, which client_output
  // checks.
  const std::vector<std::string> mysql = {"/usr/bin/mysql",
                                          "--host=" + my.host,
                                          "--port=" + std::to_string(my.port),
                                          "--user=" + my.user,
                                          "--password=" + my.password,
                                          "--batch",
                                          "--skip-column-names",
                                          my.database};
  const std::string table = "vt_values_" + std::to_string(::getpid());
  // The exponents matter: 0.1 + 0.2 without them would be exact DECIMAL and give 0.3, whereas
  // 0.1e0 + 0.2e0 is computed in doubles. Four backslashes here are two in the SQL, which the
  // server reads as one. There are no infinities or NaN, since these columns cannot hold them.
  client_output(mysql, "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                           " (id int PRIMARY KEY, d double, f float, n bigint, t text, b varbinary(16)); INSERT INTO " +
                           table +
                           " VALUES"
                           " (1, 0.1e0 + 0.2e0, 0.1, 9007199254740993, 'it''s \\\\ plain', x'00ff'),"
                           " (2, 1 / 3e0, 1 / 3e0, -9223372036854775808, CONCAT('a', CHAR(0), 'b'), x''),"
                           " (3, 1.7976931348623157e308, 3.4028234663852886e38, NULL, NULL, NULL),"
                           " (4, 4.9406564584124654e-324, 1.401298464324817e-45, 0, CHAR(0), x'27'),"
                           " (5, 123456789.12345679e0, 16777217, 1, '', NULL);");
  // A FLOAT turned straight into text is shortened to about six digits and would hide a lost bit.
  // Widened to DOUBLE first, a third reads 0.3333333432674408. HEX shows the NUL bytes and tells
  // an empty text from NULL.
  const std::string compared = "SELECT id, CAST(d AS CHAR), CAST(CAST(f AS DOUBLE) AS CHAR), n, HEX(t), HEX(b) FROM " +
                               table + " ORDER BY id;";
  const std::string expected = client_output(mysql, compared);
  ASSERT_NE(expected.find("2\t0.3333333333333333\t0.3333333432674408\t"), std::string::npos) << expected;

  const std::string conn = connect_server("My", "mysql", std::getenv("VESK_TEST_MYSQL"));
  const std::string& database = my.database;
  ASSERT_EQ(outcome_of(ask("openTable", table_params(conn, database, table))), "ok");
  ASSERT_EQ(outcome_of(ask("page", table_params(conn, database, table, R"("offset":0,"limit":20)"))), "ok");
  const std::string inserts = copy_rows(conn, database, table, 5, "insert");
  // 61 00 62 is the text a, NUL, b of row 2. CONVERT turns the bytes back into utf8mb4 text, so
  // the column receives characters and not a binary string.
  EXPECT_NE(inserts.find("CONVERT(X'610062' USING utf8mb4)"), std::string::npos) << inserts;
  const std::string exported = export_table(conn, database, table, "sql");
  // As with Postgres, both scripts exist before the first DELETE, and each must rebuild the full
  // table by itself.
  for (const std::string& sql : {inserts, exported}) {
    client_output(mysql, "DELETE FROM " + table + ";\n" + sql);
    EXPECT_EQ(client_output(mysql, compared), expected) << sql;
  }
  client_output(mysql, "DROP TABLE " + table + ";");
}

}  // namespace
