// The SQL editor's methods through the real server's "/ws": completion at
// the caret, formatting, SQL files, the run history and saved queries.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>


#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/parse.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "e2e/socket_session.h"
#include "support/files.h"

namespace {

using vesk::base::json::Value;
using vesk::test::json_text;
using vesk::test::member;
using vesk::test::json_string;

// Drives the editor's requests over the test server's socket and compares each reply's JSON text,
// mostly as whole strings, so a changed field order or message fails a test. The helpers splice
// arguments into request text: connection handles and ids are already JSON text and go in as they
// are, while SQL, titles and paths pass through json_string first. Queries run as jobs, so a test
// that reads their effects has to wait for the job's end push before its next request. Several
// tests also reach around the socket, to files in the server's home directory or to its own
// database, to set up a state or check one.
class EditorMethodsOverSocket : public vesk::test::SocketServerTest {
 protected:
  // Folds both kinds of reply into one string, so a single EXPECT_EQ can cover success or failure.
  // An error becomes its kind and message, each still in JSON quotes, as in "refused": "That tab
  // was closed."; a success is the JSON text of the result alone.
  std::string result_of(std::string_view method, std::string_view params = {}) {
    const Value reply = ask(method, params);
    if (const Value* error = member(&reply, "error")) {
      return json_text(member(error, "kind")) + ": " + json_text(member(error, "message"));
    }
    return json_text(member(&reply, "result"));
  }

  void wait_job_end(const std::string& job) { wait_job_push("job.ended", job); }

  // Returns only once the job has ended, so the next request sees what the SQL changed. The job's
  // outcome is not checked: a statement that fails shows up only in later expectations. The ASSERT
  // leaves this helper, not the test that called it.
  void run(const std::string& conn, int tab, std::string_view sql) {
    Value started = ask("runQuery", R"({"conn":)" + conn + R"(,"tab":)" + std::to_string(tab) +
                                        R"(,"sql":)" + json_string(sql) +
                                        R"(,"scope":"current","atomic":false,"approved":true})");
    const std::string job = json_text(member(member(&started, "result"), "jobId"));
    ASSERT_NE(job, "(absent)") << json_text(&started);
    wait_job_end(job);
  }

  // A SQLite file with one table, saved and connected: its handle.
  std::string connect_shop() {
    const auto path = server_->home() / "shop.sqlite";
    sqlite3* db = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // method returns a string.
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The test's own handle is closed before the app connects, so the table is already in the file
    // and no second connection lingers.
    sqlite3_close(db);
    return connect_sqlite_file("Shop", path);
  }

  // Keeps the reply's order, so comparisons check the sorting of the suggestions as well as their
  // names. A result without an items array gives an empty list.
  static std::vector<std::string> labels(const Value& result) {
    std::vector<std::string> out;
    const Value* items = member(&result, "items");
    if (!items || !items->is_array()) return out;
    for (const Value& item : items->as_array()) out.push_back(std::string(member(&item, "label")->as_string()));
    return out;
  }

  // The offset is the caret's position in UTF-16 units. An error reply fails the test here.
  Value complete(const std::string& conn, std::string_view sql, std::size_t offset) {
    Value reply = ask("complete", R"({"conn":)" + conn + R"(,"sql":)" + json_string(sql) + R"(,"offset":)" +
                                      std::to_string(offset) + "}");
    EXPECT_EQ(member(&reply, "error"), nullptr) << json_text(&reply);
    const Value* result = member(&reply, "result");
    // Copied out, since the pointer leads into the local reply, which ends with this call.
    return result ? *result : Value();
  }

};

TEST_F(EditorMethodsOverSocket, CompletionOnAnOpenConnectionOnly) {
  const std::string conn = connect_shop();
  // "😀" is two UTF-16 units: the reply counts units, not characters.
  const Value tables = complete(conn, "SELECT '😀' FROM it", 19);
  // The word being completed starts after SELECT and a space (7), the quoted emoji (4), a space,
  // FROM and a space (6): 17. Counting characters would give 16, and UTF-8 bytes 19.
  EXPECT_EQ(json_text(member(&tables, "from")), "17");
  EXPECT_EQ(json_text(member(&tables, "to")), "19");
  ASSERT_TRUE(member(&tables, "items") && !member(&tables, "items")->as_array().empty());
  EXPECT_EQ(json_text(&member(&tables, "items")->as_array()[0]),
            R"({"label":"items","insert":"items","kind":"table","detail":null})");

  // The caret at 9 sits right after "i.", before the FROM clause that defines the alias, so the
  // text behind the caret has to be read too.
  const Value columns = complete(conn, "SELECT i. FROM items i", 9);
  EXPECT_EQ(labels(columns), (std::vector<std::string>{"id", "name"}));

  // A handle that is not open gives an empty list instead of an error, so typing in a disconnected
  // tab raises no failure.
  EXPECT_EQ(result_of("complete", R"({"conn":987654,"sql":"SELECT ","offset":7})"),
            R"({"from":0,"to":0,"items":[]})");
  ASSERT_EQ(result_of("patchSettings", R"({"editor":{"suggest":false}})").find("refused"), std::string::npos);
  // The caret again follows "it", which matched the items table above; only the setting differs.
  const Value off = complete(conn, "SELECT * FROM it", 16);
  EXPECT_EQ(json_text(&off), R"({"from":0,"to":0,"items":[]})");
}

TEST_F(EditorMethodsOverSocket, FormatSql) {
  // Statements are parted by a blank line, and the last one gains no semicolon it did not have.
  EXPECT_EQ(result_of("formatSql", R"({"engine":"postgres","sql":"select a from t where b = 1;select 2"})"),
            R"({"sql":"SELECT a\nFROM t\nWHERE b = 1;\n\nSELECT 2"})");
  // The semicolon has to stay on its own line: moved up behind "-- x" it would become part of the
  // comment and no longer end the statement. After the DELIMITER line, $$ ends the statement
  // instead.
  EXPECT_EQ(result_of("formatSql", R"({"engine":"mysql","sql":"SELECT 1 -- x\n;\nDELIMITER $$\nSELECT 2$$"})"),
            R"({"sql":"SELECT 1 -- x\n  ;\n\nDELIMITER $$\n\nSELECT 2$$"})");
}

TEST_F(EditorMethodsOverSocket, SqlFiles) {
  const std::filesystem::path file = server_->home() / "query.sql";
  // Left without its closing brace, so each call below can either close it or add the overwrite
  // flag first.
  const std::string write = R"({"path":)" + json_string(file.string()) + R"(,"text":"SELECT 1")";
  EXPECT_EQ(result_of("writeSqlFile", write + "}"), R"({"bytes":8})");
  EXPECT_EQ(vesk::test::read_file(file), "SELECT 1");
  // The file now exists and overwrite was not given. Nine characters are the word refused with its
  // two quotes.
  EXPECT_EQ(result_of("writeSqlFile", write + "}").substr(0, 9), R"("refused")");
  EXPECT_EQ(result_of("writeSqlFile", write + R"(,"overwrite":true})"), R"({"bytes":8})");
  EXPECT_EQ(result_of("readSqlFile", R"({"path":)" + json_string(file.string()) + "}"), R"({"text":"SELECT 1","bytes":8})");

  // The link's target is the readable file from above, so the refusal is about the link itself.
  std::filesystem::create_symlink(file, server_->home() / "link.sql");
  ASSERT_EQ(::mkfifo((server_->home() / "pipe.sql").c_str(), 0600), 0);
  EXPECT_EQ(result_of("readSqlFile", R"({"path":)" + json_string((server_->home() / "link.sql").string()) + "}"),
            R"("refused": "Could not read SQL file: link.sql is a link. Open the file it points to.")");
  // A FIFO is refused at once, not waited on.
  EXPECT_EQ(result_of("readSqlFile", R"({"path":)" + json_string((server_->home() / "pipe.sql").string()) + "}"),
            R"("refused": "Could not read SQL file: pipe.sql is not a regular file")");
  // One byte over the limit: 900 * 1024 = 921,600.
  vesk::test::write_file(server_->home() / "big.sql", std::string(921'601, 'x'));
  EXPECT_EQ(result_of("readSqlFile", R"({"path":)" + json_string((server_->home() / "big.sql").string()) + "}"),
            R"("refused": "Could not read SQL file: it is larger than 900 KiB")");

  // The slash and 4095 letters make exactly 4096 characters. That passes the app's own length
  // check, so the error comes from the file system; one more letter below is stopped by the app's
  // check.
  const std::string at_limit = "/" + std::string(4095, 'p');
  EXPECT_EQ(result_of("readSqlFile", R"({"path":")" + at_limit + R"("})"),
            R"("refused": "Could not read SQL file: File name too long")");
  EXPECT_EQ(result_of("readSqlFile", R"({"path":")" + at_limit + R"(p"})"),
            R"("refused": "The path can be at most 4096 characters")");
}

TEST_F(EditorMethodsOverSocket, HistoryFoldsOnlyTheSameSourcesRuns) {
  const std::string conn = connect_shop();
  run(conn, 1, "SELECT name FROM items");
  run(conn, 1, "SELECT name FROM items");
  // An agent's run of the same SQL on the same connection, the newest.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((server_->data() / "vesk.db").c_str(), &db), SQLITE_OK);
  // The running server has the same database file open, so the insert waits up to five seconds for
  // a lock instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  // Saved ids are kept as JSON text; the SQL literal needs the id without its surrounding quotes.
  const std::string id = saved_ids_.front().substr(1, saved_ids_.front().size() - 2);
  const std::string insert =
      "INSERT INTO history (connection_id, connection_name, env, title, sql, kind, status, \"rows\", ms, ran_at, "
      "source, agent_client) VALUES ('" + id + "', 'Shop', 'dev', 'x', 'SELECT name FROM items', 'read', 'ok', 0, 1, "
      "9999999999999, 'agent', 'Claude Code')";
  EXPECT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  const Value folded = [&] {
    Value reply = ask("history", R"({"limit":10,"dedupe":true})");
    return *member(&reply, "result");
  }();
  const auto& items = member(&folded, "items")->as_array();
  // Three rows fold to two items: the agent's run stands alone with 0 repeats, and the two typed
  // runs share one item whose repeats counts only the extra run, 1.
  ASSERT_EQ(items.size(), 2U) << json_text(&folded);
  EXPECT_EQ(json_text(member(&items[0], "source")), R"("agent")");
  EXPECT_EQ(json_text(member(&items[0], "repeats")), "0");
  EXPECT_EQ(json_text(member(&items[1], "source")), R"("you")");
  EXPECT_EQ(json_text(member(&items[1], "repeats")), "1");
  EXPECT_EQ(json_text(member(&items[1], "table")), R"("items")");

  Value all = ask("history", R"({"limit":10})");
  EXPECT_EQ(member(member(&all, "result"), "items")->as_array().size(), 3U);
  // A limit of 0 still returns one item, so it means neither "none" nor "no limit".
  Value one = ask("history", R"({"limit":0,"dedupe":true})");
  EXPECT_EQ(member(member(&one, "result"), "items")->as_array().size(), 1U);

  EXPECT_EQ(result_of("clearHistory"), R"({"ok":true})");
  EXPECT_EQ(result_of("history", R"({"limit":500})"), R"({"items":[]})");
}

TEST_F(EditorMethodsOverSocket, SavedQueries) {
  connect_shop();
  // A saved query refers to the saved connection's id, not to the live handle that connect_shop
  // returns.
  const std::string connection = saved_ids_.front();
  const auto save = [&](const std::string& title, const std::string& extra = {}) {
    return result_of("saveQuery", R"({"title":)" + json_string(title) + R"(,"sql":"SELECT 1","connectionId":)" + connection +
                                extra + "}");
  };
  Value first = ask("saveQuery", R"({"title":)" + json_string(std::string(200, 't')) +
                                     R"(,"sql":"SELECT 1","connectionId":)" + connection + "}");
  ASSERT_EQ(member(&first, "error"), nullptr) << json_text(&first);
  // Points into first, which therefore has to stay unchanged until the last use of record below.
  const Value* record = member(&first, "result");
  EXPECT_EQ(json_text(member(record, "note")), R"("")");
  EXPECT_EQ(json_text(member(record, "connectionName")), R"("Shop")");

  EXPECT_EQ(save(std::string(201, 't')), R"("refused": "The title can be at most 200 characters")");
  // A note at exactly the limit is accepted. This query stays stored and is the second one counted
  // in the list below.
  EXPECT_EQ(save("Notes", R"(,"note":)" + json_string(std::string(10000, 'n'))).substr(0, 5), R"({"id")");
  EXPECT_EQ(save("Notes", R"(,"note":)" + json_string(std::string(10001, 'n'))),
            R"("refused": "The note can be at most 10000 characters")");
  // The title is judged after trimming, so blanks alone count as no name; the rename below loses
  // its outer spaces in the same way.
  EXPECT_EQ(result_of("saveQuery", R"({"title":"   ","sql":"x","connectionId":)" + connection + "}"),
            R"("refused": "Give this query a name.")");
  EXPECT_EQ(result_of("saveQuery", R"({"title":"t","sql":"x","connectionId":"gone"})"),
            R"("refused": "The connection was removed.")");

  // Saving under an existing id keeps its creation time.
  const std::string id = json_text(member(record, "id"));
  Value again = ask("saveQuery", R"({"id":)" + id + R"(,"title":" Renamed ","sql":"SELECT 2","connectionId":)" +
                                     connection + "}");
  EXPECT_EQ(json_text(member(member(&again, "result"), "title")), R"("Renamed")");
  EXPECT_EQ(json_text(member(member(&again, "result"), "createdAt")), json_text(member(record, "createdAt")));

  Value listed = ask("savedQueries");
  // Two remain, the renamed query and "Notes": the refused saves stored nothing, and saving under
  // an existing id replaced the record instead of adding one.
  EXPECT_EQ(member(member(&listed, "result"), "items")->as_array().size(), 2U);
  EXPECT_EQ(result_of("deleteSavedQuery", R"({"id":)" + id + "}"), R"({"ok":true})");
  // Deleting an id that does not exist also succeeds, so a repeated delete is harmless.
  EXPECT_EQ(result_of("deleteSavedQuery", R"({"id":"never"})"), R"({"ok":true})");
  listed = ask("savedQueries");
  EXPECT_EQ(member(member(&listed, "result"), "items")->as_array().size(), 1U);

  EXPECT_EQ(result_of("saveTabQuery", R"({"tab":424242,"title":"t"})"), R"("refused": "That tab was closed.")");
}

TEST_F(EditorMethodsOverSocket, PostgresColumnsComeFromTheCacheAtOneCatalogVersion) {
  const char* address = std::getenv("VESK_TEST_PG");
  if (!address) GTEST_SKIP() << "VESK_TEST_PG is not set";
  // The process id keeps test runs that share one server from using each other's table.
  const std::string table = "vesk_cmp_" + std::to_string(::getpid());
  // The table is made, and later changed, through a second connection, so
  // the first one's catalog version never moves.
  const std::string writer = connect_server("Writer", "postgres", address);
  run(writer, 1, "DROP TABLE IF EXISTS " + table);
  run(writer, 1, "CREATE TABLE " + table + " (id int, full_name text)");
  const std::string reader = connect_server("Reader", "postgres", address);

  const std::string sql = "SELECT t. FROM " + table + " t";
  // Fills the reader's cache. The names come back sorted, not in the order of the CREATE TABLE.
  EXPECT_EQ(labels(complete(reader, sql, 9)), (std::vector<std::string>{"full_name", "id"}));
  run(writer, 1, "ALTER TABLE " + table + " ADD COLUMN added int");
  // No second worker request: the columns read at this version stand.
  EXPECT_EQ(labels(complete(reader, sql, 9)), (std::vector<std::string>{"full_name", "id"}));
  // A change run on the reader raises its catalog version: the columns are
  // read again.
  run(reader, 1, "ALTER TABLE " + table + " ADD COLUMN more int");
  // Both new columns appear together: "added", made by the writer earlier, was hidden only by the
  // cached list.
  EXPECT_EQ(labels(complete(reader, sql, 9)), (std::vector<std::string>{"added", "full_name", "id", "more"}));
  run(writer, 1, "DROP TABLE " + table);
}

}  // namespace
