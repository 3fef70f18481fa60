// The table grid over "/ws" on the PostgreSQL and MariaDB test servers:
// staged work saved and read back, the review script run for real leaving
// the same rows as the save, a staged row deleted meanwhile, a save that
// waits on a row lock (a second save refused meanwhile) whose session is
// ended, and the edited rows of a query result saved to their table.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/parse.h"
#include "e2e/live_sql_server.h"
#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "support/process.h"
#include "support/ws_client.h"

namespace {

using vesk::test::ChildProcess;
using vesk::test::member;
using vesk::test::ProcessOptions;
using vesk::test::text_of;
using vesk::test::UiServerProcess;
using vesk::test::WsRequests;

using vesk::test::LiveSqlServer;
using vesk::test::SqlServer;

// Two copies of this table back each test: a composite key, a quote, a NULL.
std::string table_sql(const std::string& name) {
  // The text ends with a semicolon, so SetUp can join the statements for both tables into one run.
  return "CREATE TABLE " + name +
         " (a INT NOT NULL, b VARCHAR(10) NOT NULL, note TEXT, qty INT NOT NULL DEFAULT 0, PRIMARY KEY (a, b));"
         "INSERT INTO " + name +
         " VALUES (1, 'x', 'it''s', 1), (1, 'y', 'plain', 2), (2, 'x', NULL, 3), (3, 'z', 'gone', 4);";
}

// Two ways lead to the same database: ws_ drives the server under test, and live_ runs SQL
// directly to prepare rows, interfere as another session and check what was written. Each test
// runs once per database server.
class TableGridLive : public ::testing::TestWithParam<SqlServer> {
 protected:
  void SetUp() override {
    // With no database server to use, table_ stays empty, and TearDown takes that as nothing to
    // drop.
    auto live = LiveSqlServer::for_test(GetParam());
    if (!live) return;
    live_ = *live;
    // The process id keeps test processes that share a database server off each other's tables.
    // The name is set before the tables are created, so TearDown drops them even if a later step
    // here fails.
    table_ = "vt_grid_" + std::to_string(::getpid());
    copy_ = table_ + "_copy";
    live_.run("DROP TABLE IF EXISTS " + table_ + "; DROP TABLE IF EXISTS " + copy_ + ";" + table_sql(table_) +
              table_sql(copy_));
    conn_ = connect(false);
    ASSERT_FALSE(conn_.empty());
    ASSERT_EQ(ws_.outcome("openTable", params()), "ok");
    // Reading the first page is part of the setup: it gives the tests rows that have been read
    // before anything is staged.
    ASSERT_EQ(ws_.outcome("page", params(R"("offset":0,"limit":50)")), "ok");
  }

  // A saved connection to the test server, connected: its "conn", or
  // empty after a failed step.
  std::string connect(bool read_only) {
    // The MariaDB server is addressed through the engine name mysql.
    const std::string engine = GetParam() == SqlServer::Postgres ? "postgres" : "mysql";
    const std::string spec = R"({"engine":")" + engine + R"(","host":")" + live_.host + R"(","port":)" + live_.port +
                             R"(,"user":")" + live_.user + R"(","database":")" + live_.database +
                             R"(","ssl":"prefer","readOnly":)" + (read_only ? "true" : "false") + R"(,"tls":{}})";
    const std::string name = read_only ? "Live read-only" : "Live";
    auto saved = ws_.ask("saveConnection", R"({"connection":{"name":")" + name + R"(","env":"dev","spec":)" + spec +
                                               R"(},"password":{"kind":"fromUrl","url":")" + live_.address + R"("}})");
    EXPECT_TRUE(saved.result) << saved.error;
    // A function that returns a string cannot use ASSERT, so a failure is recorded by the EXPECT
    // and the empty result is checked by the caller.
    if (!saved.result) return {};
    const std::string id = text_of(member(member(*saved.result, "connection"), "id"));
    // id_ stays with the writable connection, which the tests reconnect to; a read-only one opened
    // later must not replace it.
    if (!read_only) id_ = id;
    auto connected = ws_.ask("connect", R"({"id":")" + id + R"("})");
    EXPECT_TRUE(connected.result) << connected.error;
    return connected.result ? text_of(member(*connected.result, "conn")) : std::string();
  }
  void TearDown() override {
    if (!table_.empty()) live_.run("DROP TABLE IF EXISTS " + table_ + "; DROP TABLE IF EXISTS " + copy_ + ";");
    // A test that killed the server has already waited for that process, so there is nothing left
    // to stop.
    if (!killed_) server_.stop();
  }

  std::string params(std::string_view more = {}) const { return params_on(conn_, more); }
  // Builds the request for the test table on a given connection. The extra members come without
  // braces, and a comma is added only when there are some: with conn 3 and "offset":0 the text
  // ends in "name":"vt_grid_77","offset":0} for process 77.
  std::string params_on(const std::string& conn, std::string_view more = {}) const {
    std::string text = R"({"conn":)" + conn + R"(,"schema":")" + live_.schema() + R"(","name":")" + table_ + '"';
    if (!more.empty()) text += "," + std::string(more);
    return text + "}";
  }
  // Gives the result's text, or the error alone on failure, so one string comparison covers both.
  // Use ws_.outcome where just success or the kind of error matters.
  std::string answer(std::string_view method, const std::string& request) {
    auto reply = ws_.ask(method, request);
    return reply.result ? text_of(*reply.result) : reply.error;
  }
  // The ASSERT leaves this helper only; the calling test is marked failed but goes on with its
  // next line.
  void stage(const std::string& more) {
    const std::string reply = answer("stageCell", params(more));
    ASSERT_TRUE(reply.starts_with(R"({"ok":true)")) << more << ": " << reply;
  }
  std::string rows_of(const std::string& table) const {
    // Ordering by the primary key makes the text of two tables with the same rows identical.
    return live_.run("SELECT a, b, note, qty FROM " + table + " ORDER BY a, b;");
  }

  LiveSqlServer live_;
  UiServerProcess server_;
  // Needs the port of server_, so it must stay declared after it. Members are destroyed in reverse
  // order, so this socket goes before the server does.
  WsRequests ws_{server_.port()};
  std::string id_;  // the saved connection's id
  std::string conn_;
  bool killed_ = false;
  std::string table_;
  std::string copy_;
};

// The same staged work is applied twice: its review script to the copy through the plain client,
// and the save to the table itself. Equal rows afterwards show that the script is a faithful
// account of the save.
TEST_P(TableGridLive, TheReviewScriptLeavesTheRowsTheSaveWrites) {
  // The raw string carries a JSON escape, so the staged value holds one backslash as well as a
  // quote, two characters that the script has to write correctly for each server's string rules.
  stage(R"("key":["1","x"],"column":"note","value":"O'Neil \\ back")");
  // A JSON null stages SQL NULL, not a text.
  stage(R"("key":["1","y"],"column":"note","value":null)");
  stage(R"("key":["2","x"],"column":"qty","value":"30")");
  ASSERT_EQ(ws_.outcome("deleteRows", params(R"("keys":[["3","z"]])")), "ok");
  const std::string added = answer("addInsert", params());
  // The new row gets id 1, which the setInsertCell calls below use to address it.
  ASSERT_NE(added.find(R"("inserts":[{"id":1)"), std::string::npos) << added;
  // The note holds a backslash followed by the letter n, not a line break. No cell is set for qty,
  // which leaves it to the column's default of 0.
  for (const std::string& cell : {std::string(R"("column":"a","cell":{"kind":"value","value":"4"})"),
                                  std::string(R"("column":"b","cell":{"kind":"value","value":"w"})"),
                                  std::string(R"("column":"note","cell":{"kind":"value","value":"new\\n'line'"})")}) {
    ASSERT_EQ(ws_.outcome("setInsertCell", params(R"("id":1,)" + cell)), "ok") << cell;
  }

  // The script has to be fetched before the save, since the save empties the draft.
  auto review = ws_.ask("reviewSql", params());
  ASSERT_TRUE(review.result) << review.error;
  std::string script = text_of(member(*review.result, "sql"));
  // The copy's name begins with the table's name, so the search must resume behind the replacement
  // or it would find the same place forever. A match of vt_grid_77 at 12 becomes the 15 characters
  // of vt_grid_77_copy, and the search goes on at 27.
  for (auto at = script.find(table_); at != std::string::npos; at = script.find(table_, at + copy_.size())) {
    script.replace(at, table_.size(), copy_);
  }
  live_.run(script);

  const std::string saved = answer("save", params());
  // The three updates are the rows (1, x), (1, y) and (2, x); the delete is (3, z).
  EXPECT_TRUE(saved.starts_with(R"({"applied":{"updated":3,"inserted":1,"deleted":1})")) << saved;
  EXPECT_EQ(rows_of(table_), rows_of(copy_));
  EXPECT_NE(rows_of(table_).find("O'Neil \\ back"), std::string::npos) << rows_of(table_);
  EXPECT_EQ(answer("reviewSql", params()), R"({"sql":"-- Nothing is staged."})");
}

// A save is all or nothing: one staged row that has vanished must also hold back the delete of a
// row that is still there.
TEST_P(TableGridLive, AStagedRowDeletedMeanwhileSavesNothing) {
  stage(R"("key":["2","x"],"column":"note","value":"mine")");
  ASSERT_EQ(ws_.outcome("deleteRows", params(R"("keys":[["3","z"]])")), "ok");
  live_.run("DELETE FROM " + table_ + " WHERE a = 2;");
  // The nine characters compared are the error kind with its colon; the message after it is left
  // open.
  EXPECT_EQ(ws_.outcome("save", params()).substr(0, 9), "conflict:");
  // The text gone is the note of row (3, z), whose staged delete must not have been carried out.
  EXPECT_NE(rows_of(table_).find("gone"), std::string::npos);
  // The draft stays for the owner to reload and decide.
  const std::string changes = answer("getChanges", params());
  EXPECT_NE(changes.find(R"("state":"failed")"), std::string::npos) << changes;
}

// Another session holds the row (1, 'x') until it ends its transaction.
struct RowHolder {
  ChildProcess client;
  // The row is locked by the time the constructor returns, because the client prints held only
  // after FOR UPDATE has got its lock and read_line waits for that line.
  explicit RowHolder(const LiveSqlServer& live, const std::string& table) : client(live.client(), live.options()) {
    client.write_input("BEGIN;\nSELECT 'held' FROM " + table + " WHERE a = 1 AND b = 'x' FOR UPDATE;\n");
    EXPECT_EQ(client.read_line(), std::optional<std::string>("held"));
  }
  // Rolls back, so the row keeps its values, then closes the input to let the client end and waits
  // for it.
  void release() {
    client.write_input("ROLLBACK;\n");
    client.close_input();
    client.wait();
  }
};

// The server's id of the session whose statement of the table (an UPDATE
// unless told, anywhere in the text: a save may wrap it) waits on a lock,
// once there is one.
std::string waiting_session(const LiveSqlServer& live, const std::string& table, const std::string& verb = "UPDATE") {
  // PostgreSQL tells lock waits apart, so this query, which contains the searched words itself,
  // does not find itself. MariaDB's process list is matched on the statement text alone, and there
  // the pattern is tied to the start of the statement, which keeps this SELECT out.
  const std::string query =
      live.kind == SqlServer::Postgres
          ? "SELECT pid FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query LIKE '%" + verb + "%" + table +
                "%';"
          : "SELECT id FROM information_schema.processlist WHERE info LIKE '" + verb + "%" + table + "%';";
  std::string session;
  // The limit keeps a save that never reaches the lock from hanging the test. The result is then
  // empty, which callers must check.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (session.empty() && std::chrono::steady_clock::now() < limit) session = live.run(query);
  while (!session.empty() && (session.back() == '\n' || session.back() == '\r')) session.pop_back();
  // Free of the client's line end, the id can be placed straight into the statement that ends the
  // session.
  return session;
}

// The save's UPDATE waits on a row another session holds, and a second
// save is refused meanwhile. The saving session is then ended: the save
// cannot know what the database kept, says so, and every later save is
// refused until the rows are read again. The connection it ran on is lost
// and listed so; connecting again keeps the draft, still in doubt, for the
// owner to read the rows against, and runs work again.
TEST_P(TableGridLive, ASaveWhoseSessionIsEndedWhileItWaitsLeavesItsOutcomeUnknown) {
  stage(R"("key":["1","x"],"column":"qty","value":"11")");
  RowHolder holder(live_, table_);
  // The save goes out on a socket of its own and without waiting for the reply, which cannot come
  // while the row is locked. That leaves ws_ free for the requests made meanwhile.
  vesk::test::WsClient first(server_.port(), "/ws?token=" + vesk::test::encoded(vesk::test::web_token));
  first.send_text(R"({"id":1,"method":"save","params":)" + params() + "}");
  // Waiting for the blocked UPDATE fixes the order: without it the second save could arrive first,
  // or there might be no session to end yet.
  const std::string session = waiting_session(live_, table_);
  ASSERT_FALSE(session.empty()) << "the save never reached the locked row";

  EXPECT_EQ(ws_.outcome("save", params()), "other: A save is already running");
  live_.run(live_.postgres() ? "SELECT pg_terminate_backend(" + session + ");" : "KILL " + session + ";");
  const std::string reply = reply_of(first, "1");
  EXPECT_NE(reply.find(R"("kind":"outcomeUnknown","message":"The connection dropped while saving")"),
            std::string::npos)
      << reply;
  // The lock is given up only after the reply was read. Released earlier, the UPDATE could go
  // through before its session was ended.
  holder.release();
  // The database still has the old quantity. The test can see that directly, while the server
  // under test has to treat the outcome as unknown.
  EXPECT_EQ(live_.run("SELECT qty FROM " + table_ + " WHERE a = 1 AND b = 'x';"), "1\n");

  const std::string changes = answer("getChanges", params());
  EXPECT_NE(changes.find(R"("outcomeUnknown":true)"), std::string::npos) << changes;
  EXPECT_EQ(ws_.outcome("save", params()), "other: The last save may or may not have been written.");

  const std::string listed = ws_.ask("listConnections").text;
  EXPECT_NE(listed.find(R"("state":"lost")"), std::string::npos) << listed;
  // A restart that would drop the draft says so.
  const std::string restart = ws_.outcome("restartConnection", R"({"id":")" + id_ + R"(","force":false})");
  // Only the kind and the closing sentence are fixed; the words between them may vary.
  EXPECT_TRUE(restart.starts_with("refused: ") && restart.ends_with("Unsaved edits will be lost.")) << restart;

  auto connected = ws_.ask("connect", R"({"id":")" + id_ + R"("})");
  ASSERT_TRUE(connected.result) << connected.error;
  const std::string conn = text_of(member(*connected.result, "conn"));
  // The old number stands for the lost connection, so from here on requests use params_on(conn)
  // and not params().
  ASSERT_NE(conn, conn_);
  EXPECT_NE(ws_.ask("listConnections").text.find(R"("state":"connected")"), std::string::npos);
  EXPECT_EQ(answer("unlock", R"({"conn":)" + conn + "}"), R"({"access":"writable","readOnly":false,"env":"dev"})");
  // Opening the table again is not enough to settle the doubt: the changes read next still carry
  // it, and the save is still refused.
  ASSERT_EQ(ws_.outcome("openTable", params_on(conn)), "ok");
  const std::string kept = answer("getChanges", params_on(conn));
  EXPECT_NE(kept.find(R"("outcomeUnknown":true)"), std::string::npos) << kept;
  EXPECT_NE(kept.find(R"("staged":[{"key":["1","x"])"), std::string::npos) << kept;
  EXPECT_EQ(ws_.outcome("save", params_on(conn)), "other: The last save may or may not have been written.");

  // Rows read by a later query lift the doubt, and the draft saves.
  EXPECT_EQ(ws_.outcome("page", params_on(conn, R"("offset":0,"limit":50)")), "ok");
  EXPECT_NE(answer("getChanges", params_on(conn)).find(R"("outcomeUnknown":false)"), std::string::npos);
  const std::string saved = answer("save", params_on(conn));
  EXPECT_TRUE(saved.starts_with(R"({"applied":{"updated":1,"inserted":0,"deleted":0})")) << saved;
  // The quantity staged before the connection was lost has now been written, without being staged
  // a second time.
  EXPECT_EQ(live_.run("SELECT qty FROM " + table_ + " WHERE a = 1 AND b = 'x';"), "11\n");

  // An ordinary query proves that the new connection does more than serve the grid. The reply
  // gives just a job id; the rows are fetched with it later.
  auto started = ws_.ask("runQuery", R"({"conn":)" + conn + R"(,"tab":2,"sql":"SELECT qty FROM )" + table_ +
                                         R"( WHERE a = 1 AND b = 'x'","scope":"current","atomic":false})");
  ASSERT_TRUE(started.result) << started.error;
  const std::string job = text_of(member(*started.result, "jobId"));
  std::string state;
  // The run is polled without a pause, each round being a request and its reply. The cap of 2000
  // rounds ends the loop if the run never settles, and the assertion after it reports the last
  // state.
  for (int attempt = 0; attempt < 2000 && state.find(R"("settled":true)") == std::string::npos; ++attempt) {
    state = answer("runState", R"({"conn":)" + conn + R"(,"tab":2})");
  }
  ASSERT_NE(state.find(R"("settled":true)"), std::string::npos) << state;
  const std::string rows = answer("resultRows", R"({"conn":)" + conn + R"(,"tab":2,"run":)" + job +
                                                    R"(,"index":0,"offset":0,"limit":5})");
  EXPECT_NE(rows.find(R"("rows":[["11"]])"), std::string::npos) << rows;
}

// The client that started a save goes away while the save waits on a row
// lock: the save still ends, and another client sees it saved.
TEST_P(TableGridLive, ASaveWhoseSocketClosesWhileItWaitsFinishesForAnotherClient) {
  stage(R"("key":["1","x"],"column":"qty","value":"12")");
  RowHolder holder(live_, table_);
  {
    vesk::test::WsClient first(server_.port(), "/ws?token=" + vesk::test::encoded(vesk::test::web_token));
    first.send_text(R"({"id":1,"method":"save","params":)" + params() + "}");
    // The socket may close only once the save is known to wait in the database; closed sooner, the
    // test might not have a running save at all.
    ASSERT_FALSE(waiting_session(live_, table_).empty()) << "the save never reached the locked row";
    first.close();
  }
  // Asked on another socket, the state is still saving, so the save did not end with the socket
  // that started it.
  EXPECT_NE(answer("getChanges", params()).find(R"("state":"saving")"), std::string::npos);
  holder.release();
  std::string changes;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // The empty text stands for not asked yet and lets the loop start. The deadline inside fails the
  // test with the last answer if the save never ends.
  while (changes.find(R"("state":"saving")") != std::string::npos || changes.empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << changes;
    changes = answer("getChanges", params());
  }
  EXPECT_NE(changes.find(R"("state":"saved","updated":1,"inserted":0,"deleted":0)"), std::string::npos) << changes;
  // The first check reads what the save wrote; this one reads what is still staged, which must be
  // nothing.
  EXPECT_NE(changes.find(R"("counts":{"updated":0,"inserted":0,"deleted":0})"), std::string::npos) << changes;
  EXPECT_EQ(live_.run("SELECT qty FROM " + table_ + " WHERE a = 1 AND b = 'x';"), "12\n");
}

// 200 new rows whose save waits on a key another session holds, and vesk
// is killed meanwhile. Started again on the same data folder, the kept
// draft comes back with its outcome unknown: a second save that inserted
// the rows again is refused until the rows are read again.
TEST_P(TableGridLive, ADraftWhoseSaveWasOutWhenVeskDiedReopensWithItsOutcomeUnknown) {
  // Pasted text is tab-separated with the column names in its first line. The keys run from (101,
  // k) to (300, k), clear of the four rows the table starts with.
  std::string text = "a\tb\tnote\tqty\n";
  for (int i = 1; i <= 200; ++i) text += std::to_string(100 + i) + "\tk\tnew\t" + std::to_string(i) + "\n";
  // Turning the text into a JSON string escapes its tabs and line breaks, which may not stand raw
  // inside one.
  const std::string pasted =
      answer("pasteRows", params(R"("text":)" + vesk::base::json::to_string(vesk::base::json::Value(text))));
  ASSERT_NE(pasted.find(R"("inserts":[)"), std::string::npos) << pasted.substr(0, 200);

  // RowHolder locks a row that exists, but here the key must be new. An uncommitted INSERT of
  // (101, k) makes the save's INSERT of the same key wait to learn whether it is a duplicate.
  ChildProcess holder(live_.client(), live_.options());
  holder.write_input("BEGIN;\nINSERT INTO " + table_ + " VALUES (101, 'k', 'theirs', 0);\nSELECT 'held';\n");
  ASSERT_EQ(holder.read_line(), std::optional<std::string>("held"));
  vesk::test::WsClient saving(server_.port(), "/ws?token=" + vesk::test::encoded(vesk::test::web_token));
  saving.send_text(R"({"id":1,"method":"save","params":)" + params() + "}");
  // The holder's own INSERT had finished before it printed held, so the waiting INSERT found here
  // is the save's.
  ASSERT_FALSE(waiting_session(live_, table_, "INSERT").empty()) << "the save never reached the held key";
  server_.process().signal(SIGKILL);
  server_.process().wait();
  // Tells TearDown not to stop this server again. It is set after the process has been waited for,
  // before the assertions that could end the test early.
  killed_ = true;
  // The key is freed only after the kill, so the server had no chance to see its save succeed.
  holder.write_input("ROLLBACK;\n");
  holder.close_input();
  holder.wait();

  // The same data folder carries the draft and the saved connection over, which is why id_ is
  // still good for the connect below.
  UiServerProcess again(server_.data(), vesk::test::server_command(server_.data()),
                        vesk::test::server_environment(server_.home()));
  ASSERT_NE(again.port(), 0);
  WsRequests ws(again.port());
  auto connected = ws.ask("connect", R"({"id":")" + id_ + R"("})");
  ASSERT_TRUE(connected.result) << connected.error;
  const std::string conn = text_of(member(*connected.result, "conn"));
  // Does for the new server what answer does for ws_, whose server is dead.
  auto ask_text = [&](std::string_view method, const std::string& request) {
    auto reply = ws.ask(method, request);
    return reply.result ? text_of(*reply.result) : reply.error;
  };
  ASSERT_EQ(ws.outcome("openTable", params_on(conn)), "ok");
  const std::string reopened = ask_text("getChanges", params_on(conn));
  EXPECT_NE(reopened.find(R"("outcomeUnknown":true)"), std::string::npos) << reopened.substr(0, 300);
  EXPECT_NE(reopened.find(R"("state":"failed")"), std::string::npos) << reopened.substr(0, 300);
  EXPECT_NE(reopened.find(R"("message":"The save was interrupted before the database answered")"), std::string::npos)
      << reopened.substr(0, 300);
  EXPECT_NE(reopened.find(R"("hint":"Reload the rows to see what was written.")"), std::string::npos)
      << reopened.substr(0, 300);
  // The draft comes back whole, with its 200 new rows still staged.
  EXPECT_NE(reopened.find(R"("counts":{"updated":0,"inserted":200,"deleted":0})"), std::string::npos)
      << reopened.substr(0, 300);
  EXPECT_EQ(ws.outcome("save", params_on(conn)), "other: The last save may or may not have been written.");
  // Neither the interrupted save nor the refused one has left a row behind.
  EXPECT_EQ(live_.run("SELECT count(*) FROM " + table_ + " WHERE b = 'k';"), "0\n");

  // Rows read again settle the doubt; what the database lacks is saved once.
  ASSERT_EQ(ws.outcome("page", params_on(conn, R"("offset":0,"limit":50)")), "ok");
  const std::string saved = ask_text("save", params_on(conn));
  EXPECT_TRUE(saved.starts_with(R"({"applied":{"updated":0,"inserted":200,"deleted":0})")) << saved.substr(0, 200);
  // The count is exact: a repeated insert or the holder's rolled-back row would show here as a
  // failed save or a wrong number.
  EXPECT_EQ(live_.run("SELECT count(*) FROM " + table_ + " WHERE b = 'k';"), "200\n");
  again.stop();
}

// A connection opened read-only refuses edits until editing is unlocked,
// writes through the unlocked session, and refuses again once locked.
TEST_P(TableGridLive, EditingUnlocksAndLocksAgain) {
  // This is a second connection next to conn_, which stays writable and serves as the contrast at
  // the end.
  const std::string conn = connect(true);
  ASSERT_FALSE(conn.empty());
  // Reading is allowed while editing is locked.
  ASSERT_EQ(ws_.outcome("page", params_on(conn, R"("offset":0,"limit":50)")), "ok");
  const std::string cell = R"("key":["1","y"],"column":"qty","value":"21")";
  EXPECT_EQ(ws_.outcome("stageCell", params_on(conn, cell)), "refused: Editing is locked. Unlock editing to make changes.");

  // access tells what can be done now, while readOnly keeps telling how the connection was set up
  // and stays true after the unlock.
  EXPECT_EQ(answer("unlock", R"({"conn":)" + conn + "}"), R"({"access":"writable","readOnly":true,"env":"dev"})");
  EXPECT_EQ(ws_.outcome("stageCell", params_on(conn, cell)), "ok");
  const std::string saved = answer("save", params_on(conn));
  EXPECT_TRUE(saved.starts_with(R"({"applied":{"updated":1,"inserted":0,"deleted":0})")) << saved;
  EXPECT_EQ(live_.run("SELECT qty FROM " + table_ + " WHERE a = 1 AND b = 'y';"), "21\n");

  // Locking twice gives the same answer, so a repeated lock is no error.
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(answer("lock", R"({"conn":)" + conn + "}"), R"({"access":"locked","readOnly":true,"env":"dev"})");
  }
  EXPECT_EQ(ws_.outcome("stageCell", params_on(conn, cell)), "refused: Editing is locked. Unlock editing to make changes.");
  // A connection opened writable has nothing to unlock or lock.
  EXPECT_EQ(answer("lock", R"({"conn":)" + conn_ + "}"), R"({"access":"writable","readOnly":false,"env":"dev"})");
  EXPECT_EQ(answer("unlock", R"({"conn":)" + conn_ + "}"), R"({"access":"writable","readOnly":false,"env":"dev"})");
  // A connection number that is not open is reported as lost, unlike the refused of a locked one.
  EXPECT_EQ(ws_.outcome("unlock", R"({"conn":987654})"), "lost: That connection is closed");
}

// A query result can be edited like a table: resultEdit gives it a schema and name of its own, and
// the grid's methods take these in place of a real table's. The save then writes to the table the
// rows came from.
TEST_P(TableGridLive, EditedRowsOfAQueryResultAreSavedToTheirTable) {
  const std::string tab = R"({"conn":)" + conn_ + R"(,"tab":1})";
  auto started = ws_.ask("runQuery", R"({"conn":)" + conn_ + R"(,"tab":1,"sql":"SELECT a, b, note FROM )" + table_ +
                                         R"( ORDER BY a, b","scope":"current","atomic":false})");
  ASSERT_TRUE(started.result) << started.error;
  const std::string job = text_of(member(*started.result, "jobId"));
  // The run's rows are held once its state says it settled.
  std::string state;
  // Polling ends with the settled state or after 2000 rounds, so a stuck run fails the assertion
  // below instead of hanging the test.
  for (int attempt = 0; attempt < 2000 && state.find(R"("settled":true)") == std::string::npos; ++attempt) {
    state = answer("runState", tab);
  }
  ASSERT_NE(state.find(R"("settled":true)"), std::string::npos) << state;
  // Names one result of one run: index 0 is the first result, and the job id keeps it apart from
  // other runs in the same tab.
  const std::string ref = R"({"conn":)" + conn_ + R"(,"tab":1,"run":)" + job + R"(,"index":0})";
  auto described = ws_.ask("resultEdit", ref);
  ASSERT_TRUE(described.result) << described.error;
  EXPECT_EQ(text_of(member(member(*described.result, "rowTable"), "name")), table_) << described.text;
  // The scope is named like a table, under the result schema.
  const std::string result_table = R"({"conn":)" + conn_ + R"(,"schema":)" +
                                   vesk::base::json::to_string(member(*described.result, "schema")) + R"(,"name":)" +
                                   vesk::base::json::to_string(member(*described.result, "name"));
  // Asking again must describe the same scope, or edits staged under the first name would be out
  // of reach.
  EXPECT_EQ(answer("resultEdit", ref), text_of(*described.result));
  const std::string rows = answer("resultRows", R"({"conn":)" + conn_ + R"(,"tab":1,"run":)" + job +
                                                    R"(,"index":0,"offset":0,"limit":10})");
  // Each row comes with its primary key, taken from a and b, which the query selects; stageCell
  // needs it to address the row.
  EXPECT_NE(rows.find(R"("keys":[["1","x"],["1","y"],["2","x"],["3","z"]])"), std::string::npos) << rows;

  const std::string staged = answer("stageCell", result_table + R"(,"key":["1","y"],"column":"note","value":"via result"})");
  ASSERT_TRUE(staged.starts_with(R"({"ok":true)")) << staged;
  // The key identifies the row to update, so an edit to one of its columns is refused at staging,
  // before any save.
  EXPECT_EQ(ws_.outcome("stageCell", result_table + R"(,"key":["1","y"],"column":"a","value":"9"})"),
            "refused: The primary key cannot be changed");
  const std::string script = text_of(member(*ws_.ask("reviewSql", result_table + "}").result, "sql"));
  EXPECT_TRUE(script.starts_with("BEGIN;\nUPDATE ")) << script;
  EXPECT_NE(script.find("via result"), std::string::npos) << script;
  const std::string saved = answer("save", result_table + "}");
  EXPECT_TRUE(saved.starts_with(R"({"applied":{"updated":1,"inserted":0,"deleted":0})")) << saved;
  EXPECT_NE(rows_of(table_).find("via result"), std::string::npos);
  // A table can be read again by the grid, but a result can be renewed only by its query.
  EXPECT_EQ(ws_.outcome("refresh", result_table + "}"), "refused: Run the query again to refresh a result");
}

// Whole-row commands, the row sheet, and a refresh that finds a staged
// value changed in the database, settled by keeping the database's value.
TEST_P(TableGridLive, RowCommandsAndARefreshThatFindsAClash) {
  // The same key given twice makes two new rows, with ids 1 and 2.
  const std::string duplicated = answer("duplicateRows", params(R"("keys":[["1","x"],["1","x"]])"));
  EXPECT_NE(duplicated.find(R"("ids":[1,2])"), std::string::npos) << duplicated;
  EXPECT_EQ(ws_.outcome("duplicateRows", params(R"("keys":[])")), "refused: Pick at least one row to duplicate");
  // The duplicates are taken back here, so the later save is about the row (1, y).
  ASSERT_EQ(ws_.outcome("undo", params()), "ok");

  ASSERT_EQ(ws_.outcome("deleteRows", params(R"("keys":[["3","z"]])")), "ok");
  // keepRow withdraws the staged delete, which leaves the list of deletes empty.
  const std::string kept = answer("keepRow", params(R"("key":["3","z"])"));
  EXPECT_NE(kept.find(R"("deletes":[])"), std::string::npos) << kept;

  // The row is itself JSON inside a JSON string, hence the escaped quotes. a and b repeat the key;
  // note and qty are the values that differ from the stored plain and 2.
  const std::string json = answer("stageJson", params(R"("key":["1","y"],"text":"{\"a\":1,\"b\":\"y\",\"note\":\"json\",\"qty\":5}")"));
  EXPECT_TRUE(json.starts_with(R"({"ok":true)")) << json;
  // The sheet shows the row with its staged values in place, and its title joins the two parts of
  // the key.
  const std::string sheet = answer("rowDetail", params(R"("key":["1","y"])"));
  EXPECT_NE(sheet.find(R"("values":["1","y","json","5"])"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find(R"("title":"1 · y")"), std::string::npos) << sheet;

  // The note was plain when it was read, is staged as json and now becomes theirs in the database:
  // a clash. The staged qty is none, since the database still has 2 there.
  live_.run("UPDATE " + table_ + " SET note = 'theirs' WHERE a = 1 AND b = 'y';");
  const std::string refreshed = answer("refresh", params());
  EXPECT_NE(refreshed.find(R"("clashes":[{"column":"note","theirs":"theirs"}])"), std::string::npos) << refreshed;
  EXPECT_EQ(ws_.outcome("save", params()), "conflict: 1 value was also changed in the database.");
  ASSERT_EQ(ws_.outcome("resolveClash", params(R"("key":["1","y"],"column":"note","pick":"theirs")")), "ok");
  // Taking their note leaves the staged qty of 5, so the save still updates one row.
  const std::string saved = answer("save", params());
  EXPECT_TRUE(saved.starts_with(R"({"applied":{"updated":1,)")) << saved;
  // The other session's note must still be there, not overwritten by the staged json.
  EXPECT_NE(rows_of(table_).find("theirs"), std::string::npos);
}

// Runs each test above once on PostgreSQL and once on MariaDB, with param_name supplying the part
// of the test name that tells them apart.
INSTANTIATE_TEST_SUITE_P(Servers, TableGridLive, ::testing::Values(SqlServer::Postgres, SqlServer::MariaDb),
                         LiveSqlServer::param_name);

}  // namespace
