// Table-state pushes over "/ws" on a SQLite file: what one socket stages
// and lays out reaches every other socket under the table's scope.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/parse.h"
#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "support/ws_client.h"

namespace {

using vesk::test::member;
using vesk::test::save_and_connect;
using vesk::test::sqlite_draft;
using vesk::test::text_of;
using vesk::test::UiServerProcess;
using vesk::test::WsRequests;

// One socket makes every request while a second only listens, so whatever the second reads was
// pushed to it. The row is staged first and the layout set second, and the events must arrive in
// that order.
TEST(TableStatePushOverSocket, ASecondSocketSeesAStagedChangeAndANewLayout) {
  UiServerProcess server;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((server.home() / "shop.sqlite").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO items VALUES (1,'a');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The handle is closed before the server is asked to open the same file, so the test holds no
  // lock on it.
  sqlite3_close(db);

  WsRequests ws(server.port());
  const std::string conn = save_and_connect(ws, sqlite_draft("Shop", "~/shop.sqlite"));
  ASSERT_FALSE(conn.empty());
  // The object is left without its closing brace: each request appends its own members and closes
  // it, as openTable does with a bare "}".
  const std::string table = R"({"conn":)" + conn + R"(,"schema":"main","name":"items")";
  ASSERT_TRUE(ws.ask("openTable", table + "}").result);
  ASSERT_TRUE(ws.ask("page", table + R"(,"offset":0,"limit":5})").result);

  // The watching socket is subscribed once it has answered.
  vesk::test::WsClient watcher(server.port(), "/ws?token=" + vesk::test::encoded(vesk::test::web_token));
  // An unknown method still gets a reply carrying an id. Frames before that reply are skipped;
  // staging any earlier could push the change before this socket is listening.
  watcher.send_text(R"({"id":1,"method":"noSuchMethod"})");
  while (auto text = watcher.read_text()) {
    if (text->starts_with(R"({"id":)")) break;
  }

  auto staged = ws.ask("stageCell", table + R"(,"key":["1"],"column":"name","value":"b"})");
  ASSERT_TRUE(staged.result) << staged.error;
  auto laid_out = ws.ask("setLayout", table + R"(,"order":[1],"frozen":0})");
  ASSERT_TRUE(laid_out.result) << laid_out.error;

  const std::string scope = conn + "/main/items";
  std::vector<std::string> events;
  std::string changes;
  // Frames for other scopes are passed over and only two matching events are collected. A failed
  // read ends the test instead of looping on.
  while (events.size() < 2) {
    auto text = watcher.read_text();
    ASSERT_TRUE(text);
    auto frame = vesk::base::json::parse(*text);
    ASSERT_TRUE(frame);
    if (text_of(member(*frame, "scope")) != scope) continue;
    events.push_back(text_of(member(*frame, "event")));
    if (events.back() == "changes") changes = text_of(member(*frame, "data"));
  }
  EXPECT_EQ(events, (std::vector<std::string>{"changes", "view"}));
  // The pushed row holds the untouched id "1" beside the staged "b", while the file itself was
  // given 'a'.
  EXPECT_NE(changes.find(R"("values":["1","b"])"), std::string::npos) << changes;
  server.stop();
}

}  // namespace
