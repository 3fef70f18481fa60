// Staged work lands once, on PostgreSQL, MariaDB and SQLite: a save held by
// an outside lock is cut by a forced close of its connection, or its grid
// is closed and opened again while it waits, and each time the database
// and the kept drafts in "vesk.db" are read from outside: the rows are
// written once, the draft is never offered again as unsaved work the
// database already holds, and a new row staged meanwhile is neither
// dropped nor taken for a saved one. A close sent together with an edit
// from another window either sees the edit or refuses it, and two designer
// plans of one table applied together never undo each other.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/parse.h"
#include "e2e/live_sql_server.h"
#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "engine/support/raw_db.h"
#include "support/process.h"
#include "support/ws_client.h"

namespace vesk::test {
namespace {

using Engine = vesk::test::LiveEngine;

constexpr int rows_per_save = 50;

class SaveLandsOnce : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    table_ = "vt_once_" + std::to_string(::getpid());
    const std::string create = "CREATE TABLE " + table_ +
                               " (a INT NOT NULL, b VARCHAR(10) NOT NULL, note TEXT, qty INT NOT NULL DEFAULT 0,"
                               " PRIMARY KEY (a, b));";
    const std::string row = "INSERT INTO " + table_ + " VALUES (1, 'x', 'first', 1);";
    if (GetParam() == Engine::Sqlite) {
      file_ = server_.home() / "shop.sqlite";
      RawDb(file_).exec(create + row);
      auto saved = ws_.ask("saveConnection", sqlite_draft("Shop", "~/shop.sqlite"));
      ASSERT_TRUE(saved.result) << saved.error;
      id_ = text_of(member(member(*saved.result, "connection"), "id"));
      schema_ = "main";
    } else {
      auto live = LiveSqlServer::for_test(GetParam() == Engine::Postgres ? SqlServer::Postgres : SqlServer::MariaDb);
      if (!live) return;
      live_ = *live;
      live_.run("DROP TABLE IF EXISTS " + table_ + ";" + create + row);
      const std::string spec = R"({"engine":")" + live_.engine_word() + R"(","host":")" + live_.host +
                               R"(","port":)" + live_.port + R"(,"user":")" + live_.user + R"(","database":")" +
                               live_.database + R"(","ssl":"prefer","readOnly":false,"tls":{}})";
      auto saved = ws_.ask("saveConnection", R"({"connection":{"name":"Live","env":"dev","spec":)" + spec +
                                                 R"(},"password":{"kind":"fromUrl","url":")" + live_.address +
                                                 R"("}})");
      ASSERT_TRUE(saved.result) << saved.error;
      id_ = text_of(member(member(*saved.result, "connection"), "id"));
      schema_ = live_.schema();
    }
    connect();
    ASSERT_FALSE(conn_.empty());
  }
  void TearDown() override {
    if (!table_.empty() && GetParam() != Engine::Sqlite && !live_.host.empty()) {
      live_.run("DROP TABLE IF EXISTS " + table_ + ";");
    }
    server_.stop();
  }

  bool sqlite() const { return GetParam() == Engine::Sqlite; }

  // Connects the saved connection (or finds it open) into `conn_`, then
  // opens the table's grid and reads its first page.
  void connect() {
    auto connected = ws_.ask("connect", R"({"id":")" + id_ + R"("})");
    ASSERT_TRUE(connected.result) << connected.error;
    conn_ = text_of(member(*connected.result, "conn"));
    open_grid();
  }
  void open_grid() {
    ASSERT_EQ(ws_.outcome("openTable", params()), "ok");
    ASSERT_EQ(ws_.outcome("page", params(R"("offset":0,"limit":50)")), "ok");
  }

  std::string params(std::string_view more = {}) const {
    std::string text = R"({"conn":)" + conn_ + R"(,"schema":")" + schema_ + R"(","name":")" + table_ + '"';
    if (!more.empty()) text += "," + std::string(more);
    return text + "}";
  }
  std::string answer(std::string_view method, const std::string& request) {
    auto reply = ws_.ask(method, request);
    return reply.result ? text_of(*reply.result) : reply.error;
  }

  // The output of a query run outside vesk, rows as lines.
  std::string query(const std::string& sql) {
    if (!sqlite()) return live_.run(sql);
    std::string out;
    for (const std::string& row : RawDb(file_).rows(sql)) out += row + "\n";
    return out;
  }
  std::string count_of(const std::string& b) {
    return query("SELECT count(*) FROM " + table_ + " WHERE b = '" + b + "';");
  }

  // "ui.drafts" (or another key of vesk's own state) as vesk last wrote it.
  std::string stored_drafts(const std::string& key = "ui.drafts") {
    RawDb db(server_.data() / "vesk.db");
    auto rows = db.rows("SELECT value FROM ui_state WHERE key = '" + key + "'");
    return rows.empty() ? std::string() : rows.front();
  }
  // The keys of the drafts whose save is out.
  std::string stored_marks() { return stored_drafts("ui.drafts.sent"); }

  // Stages `rows_per_save` new rows keyed (101…, b).
  void paste_rows(const std::string& b) {
    std::string text = "a\tb\tnote\tqty\n";
    for (int i = 1; i <= rows_per_save; ++i) text += std::to_string(100 + i) + "\t" + b + "\tnew\t" + std::to_string(i) + "\n";
    const std::string pasted = answer("pasteRows", params(R"("text":)" + base::json::to_string(base::json::Value(text))));
    ASSERT_NE(pasted.find(R"("inserts":[)"), std::string::npos) << pasted.substr(0, 200);
  }

  // Another session keeps the save's first new row from being written
  // until it lets go: an uncommitted row of the same key on the servers, a
  // write lock on the SQLite file.
  struct Holder {
    ChildProcess client;
    bool released = false;
    Holder(SaveLandsOnce& test, const std::string& b)
        : client(test.sqlite() ? std::vector<std::string>{"/usr/bin/sqlite3", test.file_.string()} : test.live_.client(),
                 test.sqlite() ? ProcessOptions{} : test.live_.options()) {
      if (test.sqlite()) {
        client.write_input("BEGIN IMMEDIATE;\nSELECT 'held';\n");
      } else {
        client.write_input("BEGIN;\nINSERT INTO " + test.table_ + " VALUES (101, '" + b + "', 'theirs', 0);\nSELECT 'held';\n");
      }
      EXPECT_EQ(client.read_line(), std::optional<std::string>("held"));
    }
    void release() {
      if (released) return;
      released = true;
      client.write_input("ROLLBACK;\n");
      client.close_input();
      client.wait();
    }
    ~Holder() { release(); }
  };

  // Once the save's INSERT waits on the held key. SQLite shows no waiting
  // session: there the save may still be on its way, which the checks
  // that follow allow for.
  void await_waiting_insert() {
    if (sqlite()) return;
    const std::string sql =
        live_.postgres()
            ? "SELECT pid FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query LIKE 'INSERT%" + table_ + "%';"
            : "SELECT id FROM information_schema.processlist WHERE info LIKE 'INSERT%" + table_ + "%';";
    std::string session;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (session.empty() && std::chrono::steady_clock::now() < limit) session = live_.run(sql);
    ASSERT_FALSE(session.empty()) << "the save never reached the held key";
  }

  // The grid's changes once no save of it is out.
  std::string changes_when_settled() {
    std::string changes;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    do {
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "the grid stayed saving: " << changes.substr(0, 300);
        break;
      }
      changes = answer("getChanges", params());
    } while (changes.find(R"("state":"saving")") != std::string::npos);
    return changes;
  }

  WsClient socket() { return WsClient(server_.port(), "/ws?token=" + encoded(web_token)); }

  UiServerProcess server_;
  WsRequests ws_{server_.port()};
  LiveSqlServer live_;
  std::filesystem::path file_;
  std::string id_;
  std::string conn_;
  std::string schema_;
  std::string table_;
};

// A forced close while the save waits cancels the save and answers only
// once the save's own answer has settled the kept draft: the rows were
// not written, the draft is plain unsaved work again, and the owner's next
// save writes each row once.
TEST_P(SaveLandsOnce, AForcedCloseCancelsTheSaveAndSettlesItsDraftBeforeItAnswers) {
  const char* cuts[] = {"disconnect", "restartConnection", "closeDatabase"};
  int round = 0;
  for (const char* cut : cuts) {
    SCOPED_TRACE(cut);
    const std::string b = "c" + std::to_string(++round);
    paste_rows(b);
    Holder holder(*this, b);
    WsClient saving = socket();
    saving.send_text(R"({"id":1,"method":"save","params":)" + params() + "}");
    await_waiting_insert();
    std::string before;
    while (before.find(R"("state":"saving")") == std::string::npos) {
      before = answer("getChanges", params());
      // On a loaded machine the file's busy wait may give up before the
      // first look; what follows allows for that failure.
      if (sqlite() && before.find(R"("state":"failed")") != std::string::npos) break;
      ASSERT_EQ(before.find(R"("state":"failed")"), std::string::npos) << before.substr(0, 300);
    }

    ASSERT_EQ(ws_.outcome(cut, R"({"id":")" + id_ + R"(","force":true})"), "ok");
    // Answered: the save's answer is already in the kept draft.
    EXPECT_EQ(stored_marks(), "[]");
    const std::string reply = reply_of(saving, "1");
    EXPECT_EQ(reply.find(R"("applied")"), std::string::npos) << reply;
    holder.release();
    EXPECT_EQ(count_of(b), "0\n") << reply;
    if (sqlite() && reply.find("Stopped") == std::string::npos) {
      // The file's busy wait gave up before the close came: a failure the
      // close did not cut. What the close kept of its draft is saved, so
      // the next round starts with nothing staged.
      connect();
      if (answer("getChanges", params()).find(R"("inserts":[])") == std::string::npos) {
        EXPECT_TRUE(answer("save", params()).starts_with(R"({"applied")"));
      }
      continue;
    }
    const std::string drafts = stored_drafts();
    EXPECT_NE(drafts.find(table_), std::string::npos) << drafts.substr(0, 300);

    connect();
    const std::string reopened = answer("getChanges", params());
    EXPECT_EQ(reopened.find(R"("outcomeUnknown":true)"), std::string::npos) << reopened.substr(0, 300);
    EXPECT_NE(reopened.find(R"("counts":{"updated":0,"inserted":)" + std::to_string(rows_per_save) + ","),
              std::string::npos)
        << reopened.substr(0, 300);
    const std::string again = answer("save", params());
    EXPECT_TRUE(again.starts_with(R"({"applied":{"updated":0,"inserted":)" + std::to_string(rows_per_save)))
        << again.substr(0, 200);
    EXPECT_EQ(count_of(b), std::to_string(rows_per_save) + "\n");
    EXPECT_EQ(stored_drafts().find(table_), std::string::npos);
  }
}

// The grid is closed (forgotten, or its tab closed by force, which also
// drops the kept draft) and opened again while its save waits: the new
// grid shows Saving and refuses a second save, the kept draft keeps its
// mark, and a new row added meanwhile is numbered above the saved ones.
// When the save lands, the new grid loses exactly the saved rows and keeps
// the new one, which the next save writes.
TEST_P(SaveLandsOnce, AGridOpenedAgainWhileItsSaveWaitsShowsSavingAndKeepsWhatItStaged) {
  if (sqlite()) GTEST_SKIP() << "an SQLite save held by a lock gives up within its busy wait";
  const char* closes[] = {"forgetTable", "closeTabs"};
  int round = 0;
  for (const char* close : closes) {
    SCOPED_TRACE(close);
    const std::string b = "g" + std::to_string(++round);
    std::string tab;
    if (std::string_view(close) == "closeTabs") {
      auto opened = ws_.ask("openTableTab", R"({"connection":")" + id_ + R"(","schema":")" + schema_ +
                                                R"(","name":")" + table_ + R"("})");
      ASSERT_TRUE(opened.result) << opened.error;
      tab = text_of(member(*opened.result, "id"));
    }
    paste_rows(b);
    Holder holder(*this, b);
    WsClient saving = socket();
    saving.send_text(R"({"id":1,"method":"save","params":)" + params() + "}");
    await_waiting_insert();

    if (tab.empty()) {
      ASSERT_EQ(ws_.outcome("forgetTable", params()), "ok");
    } else {
      ASSERT_EQ(ws_.outcome("closeTabs", R"({"ids":[)" + tab + R"(],"force":true})"), "ok");
    }
    open_grid();
    const std::string reopened = answer("getChanges", params());
    EXPECT_NE(reopened.find(R"("state":"saving")"), std::string::npos) << reopened.substr(0, 300);
    EXPECT_EQ(ws_.outcome("save", params()), "other: A save is already running");
    const std::string added = answer("addInsert", params());
    const std::string fresh = std::to_string(rows_per_save + 1);
    EXPECT_NE(added.find(R"({"id":)" + fresh + ","), std::string::npos) << added.substr(0, 300);
    for (const std::string& cell : {std::string(R"("column":"a","cell":{"kind":"value","value":"900"})"),
                                    R"("column":"b","cell":{"kind":"value","value":")" + b + R"("})"}) {
      ASSERT_EQ(ws_.outcome("setInsertCell", params(R"("id":)" + fresh + "," + cell)), "ok") << cell;
    }
    const std::string marked = stored_marks();
    EXPECT_NE(marked.find(table_), std::string::npos) << marked;

    holder.release();
    const std::string reply = reply_of(saving, "1");
    EXPECT_TRUE(reply.find(R"("applied":{"updated":0,"inserted":)" + std::to_string(rows_per_save)) !=
                std::string::npos)
        << reply.substr(0, 300);
    const std::string settled = changes_when_settled();
    EXPECT_NE(settled.find(R"("counts":{"updated":0,"inserted":1,"deleted":0})"), std::string::npos)
        << settled.substr(0, 300);
    EXPECT_EQ(count_of(b), std::to_string(rows_per_save) + "\n");
    EXPECT_EQ(stored_marks(), "[]");
    const std::string kept = stored_drafts();
    EXPECT_NE(kept.find(R"("id":)" + fresh), std::string::npos) << kept.substr(0, 300);

    const std::string saved = answer("save", params());
    EXPECT_TRUE(saved.starts_with(R"({"applied":{"updated":0,"inserted":1,"deleted":0})")) << saved.substr(0, 200);
    EXPECT_EQ(count_of(b), std::to_string(rows_per_save + 1) + "\n");
    // The next round starts from a fresh grid, numbering its rows from 1.
    ASSERT_EQ(ws_.outcome("forgetTable", params()), "ok");
    open_grid();
  }
}

// Rounds of an unforced tab close on one socket and a staged cell on
// another, sent together, so that the two meet in every order: a staged
// edit is never lost to a close that answered without asking.
TEST_P(SaveLandsOnce, AnUnforcedCloseEitherSeesAnEditFromAnotherWindowOrItIsRefused) {
  int staged_rounds = 0;
  int refused_rounds = 0;
  for (int round = 1; round <= 30; ++round) {
    SCOPED_TRACE(round);
    auto opened = ws_.ask("openTableTab", R"({"connection":")" + id_ + R"(","schema":")" + schema_ + R"(","name":")" +
                                              table_ + R"("})");
    ASSERT_TRUE(opened.result) << opened.error;
    const std::string tab = text_of(member(*opened.result, "id"));
    open_grid();
    WsClient closer = socket();
    WsClient stager = socket();
    const std::string value = "r" + std::to_string(round);
    closer.send_text(R"({"id":1,"method":"closeTabs","params":{"ids":[)" + tab + R"(],"force":false}})");
    stager.send_text(R"({"id":1,"method":"stageCell","params":)" +
                     params(R"("key":["1","x"],"column":"note","value":")" + value + R"(")") + "}");
    const std::string closed = reply_of(closer, "1");
    const std::string stage = reply_of(stager, "1");
    if (stage.find(R"("result")") != std::string::npos) {
      ++staged_rounds;
      // The close saw the edit and asked; the edit is still staged.
      EXPECT_NE(closed.find(R"("closed":[])"), std::string::npos) << closed;
      EXPECT_NE(answer("getChanges", params()).find(value), std::string::npos);
      ASSERT_EQ(ws_.outcome("discardAll", params()), "ok");
      ASSERT_EQ(ws_.outcome("closeTabs", R"({"ids":[)" + tab + R"(],"force":true})"), "ok");
    } else {
      ++refused_rounds;
      // Refused at the fence, or, when the close had already taken the
      // table's rows away, for want of the row: nothing was staged.
      EXPECT_TRUE(stage.find("This table is not open on the connection") != std::string::npos ||
                  stage.find("That row is not loaded") != std::string::npos)
          << stage;
      EXPECT_NE(closed.find(R"("closed":[)" + tab + "]"), std::string::npos) << closed;
    }
    EXPECT_EQ(query("SELECT note FROM " + table_ + " WHERE a = 1;"), "first\n");
    EXPECT_EQ(stored_drafts().find(value), std::string::npos);
  }
  // Each round ended one of the two ways, and neither lost an edit.
  EXPECT_EQ(staged_rounds + refused_rounds, 30);
}

// Two plans reviewed against the same SQLite table (a new column, and
// another column's type, which rebuilds the table) applied together from
// two sockets: one applies, the other is refused as changed since review,
// and the table keeps what the first did.
TEST_P(SaveLandsOnce, TwoDesignerPlansOfOneTableAppliedTogetherNeverUndoEachOther) {
  if (!sqlite()) GTEST_SKIP() << "a rebuild is SQLite's";
  const std::string table = R"("table":{"schema":"main","name":")" + table_ + R"("})";
  const std::string conn = R"({"conn":)" + conn_ + ",";
  for (int round = 1; round <= 8; ++round) {
    SCOPED_TRACE(round);
    const std::string column = "x" + std::to_string(round);
    const std::string current = query("SELECT type FROM pragma_table_info('" + table_ + "') WHERE name = 'note';");
    const std::string type = current == "INTEGER\n" ? "REAL" : "INTEGER";
    auto add = ws_.ask("planSchema", conn + table + R"(,"change":{"op":"addColumn","name":")" + column +
                                         R"(","typeName":"TEXT","nullable":true}})");
    ASSERT_TRUE(add.result) << add.error;
    auto change = ws_.ask("planSchema", conn + table + R"(,"change":{"op":"changeColumn","original":"note","typeName":")" +
                                            type + R"(","nullable":true}})");
    ASSERT_TRUE(change.result) << change.error;
    WsClient first = socket();
    WsClient second = socket();
    first.send_text(R"({"id":1,"method":"applySchema","params":{"planId":)" + text_of(member(*add.result, "planId")) +
                    R"(,"understood":true}})");
    second.send_text(R"({"id":1,"method":"applySchema","params":{"planId":)" +
                     text_of(member(*change.result, "planId")) + R"(,"understood":true}})");
    const std::string added = reply_of(first, "1");
    const std::string changed = reply_of(second, "1");
    const bool add_applied = added.find(R"("error":null)") != std::string::npos;
    const bool change_applied = changed.find(R"("error":null)") != std::string::npos;
    EXPECT_NE(add_applied, change_applied) << added << "\n" << changed;
    // The loser waited for the table's turn with its plan kept (the
    // catalog moved under it) or came once the winner had removed it.
    const std::string& lost = add_applied ? changed : added;
    EXPECT_TRUE(lost.find("The table changed after this draft was reviewed") != std::string::npos ||
                lost.find("This draft is no longer available") != std::string::npos)
        << lost;
    const std::string columns = query("SELECT name || ' ' || type FROM pragma_table_info('" + table_ + "');");
    EXPECT_EQ(columns.find(column + " TEXT") != std::string::npos, add_applied) << columns;
    EXPECT_EQ(columns.find("note " + type) != std::string::npos, change_applied) << columns;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, SaveLandsOnce, ::testing::Values(Engine::Postgres, Engine::MariaDb, Engine::Sqlite),
                         vesk::test::live_engine_name);

}  // namespace
}  // namespace vesk::test
