// Keys and types that the app once found or wrote wrongly, through the real
// server and read back from outside: rows keyed by a float (and by NaN) are
// found by copies and saved, also from a MariaDB query's result;
// PostgreSQL's bit and point export as SQL that psql runs back, as do copies
// of identity and generated columns, and money takes its shown form; a SQLite
// column without a type keeps the numbers a paste or an import gives it as
// numbers.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/json/value.h"
#include "e2e/live_sql_server.h"
#include "e2e/socket_session.h"

namespace {

using vesk::base::json::Value;
using vesk::test::json_string;
using vesk::test::json_text;
using vesk::test::LiveSqlServer;
using vesk::test::member;
using vesk::test::outcome_of;
using vesk::test::SqlServer;

// Drives a running server through its socket requests and checks each outcome from outside the
// app, with the database's own client or with the SQLite library on the file. A test makes its
// table there first, connects, keeps the connection in conn_ and builds its requests around it.
// Edits are staged and then saved in one request. Queries, exports and imports run as jobs, so a
// test waits for the job's end before it uses what the job made. The PostgreSQL and MariaDB tests
// end early when their server is not set.
class KeysAndTypes : public vesk::test::SocketServerTest {
 protected:
  // Only schema and name are quoted here. conn_ and `more` go in as they are, so `more` must be
  // finished JSON members without outer braces or a leading comma. With conn_ holding 3, ("main",
  // "t") gives {"conn":3,"schema":"main","name":"t"}.
  std::string table_params(std::string_view schema, const std::string& name, std::string_view more = {}) {
    std::string text = R"({"conn":)" + conn_ + R"(,"schema":)" + json_string(schema) + R"(,"name":)" + json_string(name);
    if (!more.empty()) text += "," + std::string(more);
    return text + "}";
  }
  // Falls back to the whole reply as JSON when there is no text, so a failed request shows its
  // error in the comparison that follows.
  std::string text_of(const Value& reply) {
    const Value* text = member(member(&reply, "result"), "text");
    return text != nullptr && text->is_string() ? std::string(text->as_string()) : json_text(&reply);
  }
  // JSON text, put unquoted into requests. It must be set from a connect call before table_params
  // is used.
  std::string conn_;
};

// A float4 holds 0.1 only approximately, and widened to a double it is about 0.100000001490116, so
// a key compared as a double finds no row. NaN can be a key because PostgreSQL treats it as equal
// to itself.
TEST_F(KeysAndTypes, PostgresFloatKeysAndTextTypesRunBack) {
  // for_test has already marked the test as skipped, or as failed where CI is "true", so a bare
  // return is enough.
  auto live = LiveSqlServer::for_test(SqlServer::Postgres);
  if (!live) return;
  // The process id keeps two runs on one server from sharing a table.
  const std::string table = "vk_keys_" + std::to_string(::getpid());
  live->run("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
            " (k float4 PRIMARY KEY, v text, b bit(5), p point, g polygon); INSERT INTO " + table +
            " VALUES (0.1, 'a', B'10101', '(1,2)', '((0,0),(1,1),(1,0))'), ('NaN', 'b', NULL, NULL, NULL),"
            " ('-Infinity', 'c', B'00000', '(-1.5,0)', NULL);");
  // PostgreSQL sorts NaN above every other float, so the rows come as -Infinity, 0.1, NaN.
  const std::string compared = "SELECT k, v, b, p, g FROM " + table + " ORDER BY k;";
  const std::string expected = live->run(compared);
  conn_ = connect_server("Keys", "postgres", live->address);
  ASSERT_EQ(outcome_of(ask("openTable", table_params("public", table))), "ok");

  // Rows not loaded are found by their keys, the float and NaN among them.
  const Value copied = ask("copyRows", table_params("public", table, R"("keys":[["0.1"],["NaN"]],"format":"csv")"));
  // The point and the polygon contain commas and are therefore quoted. The three NULLs of the NaN
  // row become empty fields, which gives the three commas at its end.
  EXPECT_EQ(text_of(copied), "k,v,b,p,g\n0.1,a,10101,\"(1,2)\",\"((0,0),(1,1),(1,0))\"\nNaN,b,,,") << json_text(&copied);
  EXPECT_EQ(text_of(ask("copyCell", table_params("public", table, R"("key":["0.1"],"column":"v")"))), "a");
  // The page is asked for only after both copies, so those had to find their rows by key alone.
  ASSERT_EQ(outcome_of(ask("page", table_params("public", table, R"("offset":0,"limit":10)"))), "ok");

  // A key the cell check would refuse as input still names its row.
  for (const std::string key : {"NaN", "-Infinity"}) {
    // The key is put between quotes without escaping, which works because neither value has a
    // character that JSON escapes.
    const Value staged =
        ask("stageCell", table_params("public", table, R"("key":[")" + key + R"("],"column":"v","value":"z")"));
    ASSERT_EQ(outcome_of(staged), "ok") << json_text(&staged);
  }
  const Value saved = ask("save", table_params("public", table));
  ASSERT_EQ(outcome_of(saved), "ok") << json_text(&saved);
  EXPECT_EQ(live->run("SELECT v FROM " + table + " WHERE k IN ('NaN', '-Infinity') ORDER BY k;"), "z\nz\n");

  // bit, point and polygon are written as their text, which psql reads back.
  live->run("UPDATE " + table + " SET v = CASE k WHEN 'NaN' THEN 'b' WHEN '-Infinity' THEN 'c' ELSE v END;");
  const auto file = server_->home() / "keys.sql";
  const Value exported = ask("exportStart", R"({"conn":)" + conn_ + R"(,"spec":{"table":{"schema":"public","name":)" +
                                                json_string(table) + R"(},"format":"sql","scope":{"kind":"all"},"path":)" +
                                                json_string(file.string()) + R"(,"overwrite":true,"options":{}}})");
  ASSERT_EQ(outcome_of(exported), "ok") << json_text(&exported);
  // The reply to exportStart only names the job. The file can be read as complete once that job
  // has ended.
  const Value* ended = wait_job_push("job.ended", json_text(member(member(&exported, "result"), "jobId")));
  ASSERT_EQ(json_text(member(member(member(ended, "data"), "outcome"), "state")), R"("completed")");
  std::ifstream in(file, std::ios::binary);
  const std::string sql((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The delete and the exported SQL run as one script under ON_ERROR_STOP, so a statement psql
  // refuses ends in a non-zero exit code, which run reports as a failure.
  live->run("DELETE FROM " + table + ";\n" + sql);
  // `expected` was read before the edits, so this match needs the UPDATE above that put 'b' and
  // 'c' back. Bits must keep their leading zeros: B'00000' has to return as 00000.
  EXPECT_EQ(live->run(compared), expected) << sql;
  live->run("DROP TABLE " + table + ";");
}

// PostgreSQL refuses an explicit value for a GENERATED ALWAYS identity column unless the INSERT
// overrides it, and refuses one for a stored generated column altogether. An INSERT naming all
// three columns plainly would fail.
TEST_F(KeysAndTypes, PostgresInsertCopiesOfGeneratedColumnsRunBack) {
  auto live = LiveSqlServer::for_test(SqlServer::Postgres);
  if (!live) return;
  const std::string table = "vk_gen_" + std::to_string(::getpid());
  live->run("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
            " (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, m money, g int GENERATED ALWAYS AS (id * 2) STORED);"
            " INSERT INTO " + table + " (m) VALUES (12.5), (-3);");
  conn_ = connect_server("Generated", "postgres", live->address);
  ASSERT_EQ(outcome_of(ask("openTable", table_params("public", table))), "ok");
  ASSERT_EQ(outcome_of(ask("page", table_params("public", table, R"("offset":0,"limit":10)"))), "ok");

  // A money cell takes the form the grid shows it in.
  const Value staged = ask("stageCell", table_params("public", table, R"("key":["2"],"column":"m","value":"-$1,234.56")"));
  ASSERT_EQ(outcome_of(staged), "ok") << json_text(&staged);
  const Value saved = ask("save", table_params("public", table));
  ASSERT_EQ(outcome_of(saved), "ok") << json_text(&saved);
  const std::string compared = "SELECT id, m, g FROM " + table + " ORDER BY id;";
  const std::string expected = live->run(compared);
  // Pins the state both INSERT texts must restore. The identity gave ids 1 and 2, so g is 2 and 4,
  // and the staged amount has replaced -3 in row 2.
  ASSERT_EQ(expected, "1|$12.50|2\n2|-$1,234.56|4\n");

  // Copied and exported INSERTs leave the stored generated column out and
  // write the identity column over the sequence; psql runs them back.
  const std::string copied =
      text_of(ask("copyRows", table_params("public", table, R"("keys":[["1"],["2"]],"format":"insert")")));
  const Value started = ask("runQuery", R"({"conn":)" + conn_ + R"(,"tab":1,"sql":)" +
                                            json_string("SELECT id, m, g FROM " + table + " ORDER BY id") +
                                            R"(,"scope":"current","atomic":false})");
  ASSERT_EQ(outcome_of(started), "ok") << json_text(&started);
  // The query's job id also names its result: exportResult finds it by tab, run and index.
  const std::string run = json_text(member(member(&started, "result"), "jobId"));
  const Value* ran = wait_job_push("job.ended", run);
  ASSERT_EQ(json_text(member(member(member(ran, "data"), "outcome"), "state")), R"("completed")");
  const auto file = server_->home() / "result.sql";
  const Value exported = ask("exportResult", R"({"conn":)" + conn_ + R"(,"tab":1,"run":)" + run +
                                                 R"(,"index":0,"format":"insert","path":)" + json_string(file.string()) +
                                                 R"(,"overwrite":true})");
  ASSERT_EQ(outcome_of(exported), "ok") << json_text(&exported);
  const Value* written = wait_job_push("job.ended", json_text(member(member(&exported, "result"), "jobId")));
  ASSERT_EQ(json_text(member(member(member(written, "data"), "outcome"), "state")), R"("completed")");
  std::ifstream in(file, std::ios::binary);
  const std::string result_sql((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // One text comes from the table's rows, the other from a query's result, and both must pass the
  // same checks. Had the copy failed, `copied` would hold the reply's JSON, which psql refuses.
  for (const std::string& sql : {copied, result_sql}) {
    // The quotes matter: the table's own name contains a g, but only the column would appear as
    // "g".
    EXPECT_EQ(sql.find("\"g\""), std::string::npos) << sql;
    // DELETE does not reset the identity sequence. Without explicit ids the rows would come back
    // as 3 and 4, not 1 and 2, and the comparison would fail.
    live->run("DELETE FROM " + table + ";\n" + sql);
    EXPECT_EQ(live->run(compared), expected) << sql;
  }
  live->run("DROP TABLE " + table + ";");
}

// Of the three keys only 0.1 has no exact binary form, so it is the one that a plain comparison
// with the shown digits would miss. -2.5 and 1.5 are exact.
TEST_F(KeysAndTypes, MariaDbFloatKeyedResultRowsAreEditedAndDeleted) {
  auto live = LiveSqlServer::for_test(SqlServer::MariaDb);
  if (!live) return;
  const std::string table = "vk_fkeys_" + std::to_string(::getpid());
  live->run("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " (k FLOAT PRIMARY KEY, v TEXT); INSERT INTO " +
            table + " VALUES (0.1, 'a'), (-2.5, 'b'), (1.5, 'c');");
  conn_ = connect_server("Keys", "mysql", live->address);
  // A query's result shows a FLOAT in the server's six digits (0.1), not
  // as the grid reads it.
  const Value started = ask("runQuery", R"({"conn":)" + conn_ + R"(,"tab":1,"sql":)" +
                                            json_string("SELECT k, v FROM " + table + " ORDER BY k") +
                                            R"(,"scope":"current","atomic":false})");
  ASSERT_EQ(outcome_of(started), "ok") << json_text(&started);
  const std::string run = json_text(member(member(&started, "result"), "jobId"));
  const Value* ended = wait_job_push("job.ended", run);
  ASSERT_EQ(json_text(member(member(member(ended, "data"), "outcome"), "state")), R"("completed")");
  // Left without its closing brace so that each request can add its own members; result_table
  // below is built the same way.
  const std::string ref = R"({"conn":)" + conn_ + R"(,"tab":1,"run":)" + run + R"(,"index":0)";
  const Value described = ask("resultEdit", ref + "}");
  ASSERT_EQ(outcome_of(described), "ok") << json_text(&described);
  // The edits go to the table that resultEdit names for this result, with schema and name taken
  // over as JSON text.
  const std::string result_table = R"({"conn":)" + conn_ + R"(,"schema":)" +
                                   json_text(member(member(&described, "result"), "schema")) + R"(,"name":)" +
                                   json_text(member(member(&described, "result"), "name"));
  ASSERT_EQ(outcome_of(ask("resultRows", ref + R"(,"offset":0,"limit":10})")), "ok");

  const Value staged = ask("stageCell", result_table + R"(,"key":["0.1"],"column":"v","value":"z"})");
  ASSERT_EQ(outcome_of(staged), "ok") << json_text(&staged);
  const Value deleted = ask("deleteRows", result_table + R"(,"keys":[["-2.5"]]})");
  ASSERT_EQ(outcome_of(deleted), "ok") << json_text(&deleted);
  const Value saved = ask("save", result_table + "}");
  ASSERT_EQ(outcome_of(saved), "ok") << json_text(&saved);
  // One save carried both the edit and the delete. The untouched 1.5 row shows that neither
  // reached a neighbour.
  EXPECT_EQ(live->run("SELECT k, v FROM " + table + " ORDER BY k;"), "0.1\tz\n1.5\tc\n");
  live->run("DROP TABLE " + table + ";");
}

// A column declared without a type has no affinity that converts text, so SQLite keeps a value as
// it was bound: "42" bound as text would stay text.
TEST_F(KeysAndTypes, SqliteColumnsWithoutATypeKeepPastedAndImportedNumbers) {
  const auto file = server_->home() / "untyped.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, u); CREATE TABLE i(id INTEGER PRIMARY KEY, u);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Closed before the app connects; the same pointer is opened again for the check at the end.
  sqlite3_close(db);
  conn_ = connect_sqlite_file("Untyped", file);
  // 42, 1.5 and -7 survive a round trip as numbers. 007, 1.50 and 0x10 would lose their spelling,
  // as 7 or 1.5 for the first two, so they are expected to stay text.
  const std::string csv = "id,u\n1,42\n2,1.5\n3,007\n4,1.50\n5,0x10\n6,-7\n7,abc";
  ASSERT_EQ(outcome_of(ask("openTable", table_params("main", "t"))), "ok");
  const Value pasted = ask("pasteRows", table_params("main", "t", R"("text":)" + json_string(csv)));
  ASSERT_EQ(outcome_of(pasted), "ok") << json_text(&pasted);
  const Value saved = ask("save", table_params("main", "t"));
  ASSERT_EQ(outcome_of(saved), "ok") << json_text(&saved);

  // An import of the same text into an empty table stores the same values.
  const Value parsed = ask("importParse", R"({"conn":)" + conn_ + R"(,"format":"csv","text":)" + json_string(csv) + "}");
  ASSERT_EQ(outcome_of(parsed), "ok") << json_text(&parsed);
  const std::string draft = json_text(member(member(&parsed, "result"), "draftId"));
  ASSERT_EQ(outcome_of(ask("importMapping", R"({"draftId":)" + draft +
                                                R"(,"target":{"kind":"existing","schema":"main","name":"i"}})")),
            "ok");
  // The draft is mapped before it is validated, and it is started only once it reports itself
  // ready.
  const Value checked = ask("importValidate", R"({"draftId":)" + draft + "}");
  ASSERT_EQ(json_text(member(member(&checked, "result"), "ready")), "true") << json_text(&checked);
  const Value started = ask("importStart", R"({"draftId":)" + draft + "}");
  ASSERT_EQ(outcome_of(started), "ok") << json_text(&started);
  const Value* ended = wait_job_push("job.ended", json_text(member(member(&started, "result"), "jobId")));
  ASSERT_EQ(json_text(member(member(member(ended, "data"), "outcome"), "state")), R"("completed")");

  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  for (const char* table : {"t", "i"}) {
    sqlite3_stmt* statement = nullptr;
    // quote() puts text in quotes and leaves numbers bare, and typeof() names the storage class,
    // so 42 and '42' cannot be confused. Neither returns NULL, so each row has text to append.
    const std::string sql = std::string("SELECT quote(u) || ':' || typeof(u) FROM ") + table + " ORDER BY id";
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
    std::string rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      rows += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      rows += '\n';
    }
    sqlite3_finalize(statement);
    EXPECT_EQ(rows, "42:integer\n1.5:real\n'007':text\n'1.50':text\n'0x10':text\n-7:integer\n'abc':text\n")
        << table;
  }
  sqlite3_close(db);
}

}  // namespace
