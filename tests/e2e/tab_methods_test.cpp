// The tab methods through the real server's "/ws": a table tab of a saved
// SQLite connection whose kept draft was left by an earlier run, the
// "workspace" push on a second socket, the close prompt and the report.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "engine/support/raw_db.h"
#include "support/temp_dir.h"

namespace vesk::test {
namespace {

std::string stored_drafts(const std::filesystem::path& data) {
  RawDb db(data / "vesk.db");
  auto rows = db.rows("SELECT value FROM ui_state WHERE key = 'ui.drafts'");
  return rows.empty() ? std::string() : rows.front();
}

TEST(TabMethodsOverSocket, AKeptDraftAsksBeforeItsTabClosesAndGoesWithAForcedClose) {
  TempDir home;
  const std::filesystem::path data = home.path() / "data";
  std::string id;
  {
    UiServerProcess first(data, server_command(data), server_environment(home.path()));
    { RawDb shop(home.path() / "shop.sqlite"); shop.exec("CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT)"); }
    WsRequests ws(first.port());
    WsReply saved = ws.ask("saveConnection", sqlite_draft("Shop", "~/shop.sqlite"));
    ASSERT_EQ(saved.error, "") << saved.text;
    id = text_of(member(member(*saved.result, "connection"), "id"));
    ASSERT_EQ(first.stop().exit_code, 0);
  }
  // The draft an earlier run kept for main.items: one new row.
  {
    RawDb db(data / "vesk.db");
    db.exec("INSERT INTO ui_state (key, value) VALUES ('ui.drafts', '{\"" + id +
            "\\u001f\\u001fmain\\u001fitems\":{\"inserts\":[{\"id\":1,\"cells\":[\"Default\",\"Default\"]}]}}')");
  }

  UiServerProcess server(data, server_command(data), server_environment(home.path()));
  WsRequests ws(server.port());
  WsClient watcher(server.port(), "/ws?token=" + encoded(web_token));

  WsReply opened = ws.ask("openTableTab", R"({"connection":")" + id + R"(","schema":"main","name":"items"})");
  ASSERT_EQ(opened.error, "") << opened.text;
  EXPECT_EQ(text_of(member(*opened.result, "created")), "true");
  const std::string tab = text_of(member(*opened.result, "id"));

  // The second socket is told of the new tab.
  for (;;) {
    const auto frame = watcher.read_text();
    ASSERT_TRUE(frame);
    if (frame->find(R"("event":"workspace")") == std::string::npos) continue;
    EXPECT_NE(frame->find(R"("id":)" + tab), std::string::npos) << *frame;
    break;
  }

  // A kept draft survives a restart: the report leaves it out, closing asks.
  WsReply report = ws.ask("unsavedReport");
  ASSERT_EQ(report.error, "") << report.text;
  EXPECT_EQ(base::json::to_string(*report.result), R"({"prompt":null})");

  WsReply asked = ws.ask("closeTabs", R"({"ids":[)" + tab + "]}");
  ASSERT_EQ(asked.error, "") << asked.text;
  EXPECT_EQ(base::json::to_string(member(*asked.result, "closed")), "[]");
  EXPECT_EQ(base::json::to_string(member(*asked.result, "prompt")),
            R"({"ids":[)" + tab +
                R"(],"tabs":1,"transactions":0,"edits":1,"running":0,"summary":"1 tab has unsaved edits.",)"
                R"("consequences":"Unsaved edits will be lost."})");
  EXPECT_NE(stored_drafts(data).find("items"), std::string::npos);

  WsReply forced = ws.ask("closeTabs", R"({"ids":[)" + tab + R"(],"force":true})");
  ASSERT_EQ(forced.error, "") << forced.text;
  EXPECT_EQ(base::json::to_string(member(*forced.result, "closed")), "[" + tab + "]");
  EXPECT_EQ(base::json::to_string(member(*forced.result, "prompt")), "null");
  EXPECT_EQ(stored_drafts(data), "{}");

  EXPECT_EQ(ws.outcome("closeTabs", R"({"ids":[1],"scope":{"kind":"all"}})"),
            "badRequest: closeTabs needs exactly one of scope and ids");
}

TEST(TabMethodsOverSocket, AnswersWithTheWorkspaceRecord) {
  UiServerProcess server;
  WsRequests ws(server.port());
  WsReply workspace = ws.ask("getWorkspace");
  ASSERT_EQ(workspace.error, "") << workspace.text;
  const std::string rev = text_of(member(*workspace.result, "rev"));
  EXPECT_EQ(base::json::to_string(member(*workspace.result, "tabs")), "[]");

  // A query text for no open tab changes nothing: the same revision.
  WsReply updated = ws.ask("updateQuery", R"({"tab":7,"sql":"select 1"})");
  ASSERT_EQ(updated.error, "") << updated.text;
  EXPECT_EQ(text_of(member(*updated.result, "rev")), rev);

  EXPECT_EQ(ws.outcome("activateTab", R"({"id":7})"), "notFound: There is no such tab");
  EXPECT_EQ(ws.outcome("openTableTab", R"({"connection":"gone","schema":"main","name":"t"})"),
            "notFound: There is no saved connection with that id");
  WsReply reopened = ws.ask("reopenClosed");
  ASSERT_EQ(reopened.error, "") << reopened.text;
  EXPECT_EQ(base::json::to_string(member(*reopened.result, "id")), "null");
  WsReply report = ws.ask("unsavedReport");
  EXPECT_EQ(base::json::to_string(*report.result), R"({"prompt":null})");
}

// A server with one saved SQLite connection, for the shutdown's tab save.
class TabSaveAtShutdown : public ::testing::Test {
 protected:
  void SetUp() override {
    { RawDb shop(home_.path() / "shop.sqlite"); shop.exec("CREATE TABLE items(id INTEGER PRIMARY KEY)"); }
    WsReply saved = ws_->ask("saveConnection", sqlite_draft("Shop", "~/shop.sqlite"));
    ASSERT_EQ(saved.error, "") << saved.text;
    id_ = text_of(member(member(*saved.result, "connection"), "id"));
  }

  // A new query tab: a change the shutdown has to write.
  void open_query_tab() {
    WsReply opened = ws_->ask("openTab", R"({"connection":")" + id_ + R"(","kind":"query","sql":"select 1"})");
    ASSERT_EQ(opened.error, "") << opened.text;
  }

  TempDir home_;
  std::filesystem::path data_ = home_.path() / "data";
  UiServerProcess server_{data_, server_command(data_), server_environment(home_.path())};
  std::unique_ptr<WsRequests> ws_ = std::make_unique<WsRequests>(server_.port());
  std::string id_;
};

TEST_F(TabSaveAtShutdown, AStalledSaveIsLeftBehindAtTheLimitAndTheServerExits) {
  // Another process holds the state database's write lock for longer than
  // the store waits: the tab save stalls past the shutdown's limit.
  RawDb holder(data_ / "vesk.db");
  holder.exec("BEGIN EXCLUSIVE");
  open_query_tab();
  const ProcessResult result = server_.stop();
  holder.exec("ROLLBACK");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.err.find("vesk-server: shutdown took longer than 3 s, exiting\n"), std::string::npos)
      << result.err;
  EXPECT_FALSE(std::filesystem::exists(data_ / "mcp.json"));
}

TEST_F(TabSaveAtShutdown, ASaveThatFailsIsReportedAndTheShutdownGoesOn) {
  {
    // The tabs' row can no longer be written; the store stays readable.
    RawDb db(data_ / "vesk.db");
    db.exec("CREATE TRIGGER refuse_tabs_insert BEFORE INSERT ON ui_state WHEN NEW.key = 'ui.tabs' "
            "BEGIN SELECT RAISE(ABORT, 'tabs refused'); END;"
            "CREATE TRIGGER refuse_tabs_update BEFORE UPDATE ON ui_state WHEN NEW.key = 'ui.tabs' "
            "BEGIN SELECT RAISE(ABORT, 'tabs refused'); END;");
  }
  open_query_tab();
  const ProcessResult result = server_.stop();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.err.find("vesk-server: Could not save the open tabs: "), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("shutdown took longer"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace vesk::test
