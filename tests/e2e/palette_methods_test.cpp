// Opening tabs by kind, the command list and quick open through the real
// server's "/ws", on a saved SQLite connection.

#include <gtest/gtest.h>

#include <string>

#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "engine/support/raw_db.h"
#include "support/temp_dir.h"

namespace vesk::test {
namespace {

// Runs one server process and one socket per test, in a fresh home directory. The members start
// the server and connect before SetUp runs; SetUp then saves a SQLite connection and keeps its id,
// which the tests splice into the JSON they send. A reply carries a result or an error text, so
// tests check the error before they dereference the result.
class PaletteMethodsOverSocket : public ::testing::Test {
 protected:
  // The inner block ends the RawDb before the connection is saved, so the test holds no handle on
  // the file while the server uses it. A fatal failure in here keeps the test body from running
  // with an empty id_.
  void SetUp() override {
    { RawDb shop(home_.path() / "shop.sqlite"); shop.exec("CREATE TABLE items(id INTEGER PRIMARY KEY)"); }
    WsReply saved = ws_.ask("saveConnection", sqlite_draft("Shop", "~/shop.sqlite"));
    ASSERT_EQ(saved.error, "") << saved.text;
    id_ = text_of(member(member(*saved.result, "connection"), "id"));
  }

  // Declaration order matters: the server needs both directories and the socket needs the server's
  // port. Destruction runs in reverse, so the directory goes last.
  TempDir home_;
  std::filesystem::path data_ = home_.path() / "data";
  UiServerProcess server_{data_, server_command(data_), server_environment(home_.path())};
  WsRequests ws_{server_.port()};
  std::string id_;
};

TEST_F(PaletteMethodsOverSocket, OpenTabOpensOneObjectsTabAndAnswersCreatedTwice) {
  const std::string params = R"({"connection":")" + id_ + R"(","kind":"objects"})";
  WsReply first = ws_.ask("openTab", params);
  ASSERT_EQ(first.error, "") << first.text;
  WsReply second = ws_.ask("openTab", params);
  ASSERT_EQ(second.error, "") << second.text;
  EXPECT_EQ(text_of(member(*second.result, "id")), text_of(member(*first.result, "id")));
  // created is true again although no tab was added: the ids match and the workspace still holds
  // one tab.
  EXPECT_EQ(text_of(member(*second.result, "created")), "true");
  const auto& tabs = member(member(*second.result, "workspace"), "tabs").as_array();
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(text_of(member(tabs[0], "title")), "Database objects");

  WsReply query = ws_.ask("openTab", R"({"connection":")" + id_ + R"(","kind":"query","sql":"select 1"})");
  ASSERT_EQ(query.error, "") << query.text;
  EXPECT_EQ(member(member(*query.result, "workspace"), "tabs").as_array().size(), 2u);

  // The kind is valid here, so the connection id alone causes the error; the next check has it the
  // other way round.
  EXPECT_EQ(ws_.outcome("openTab", R"({"connection":"nope","kind":"search"})"),
            "notFound: There is no saved connection with that id");
  // Eleven characters cover "badRequest:" with its colon and leave the wording after it open.
  EXPECT_EQ(ws_.outcome("openTab", R"({"connection":")" + id_ + R"(","kind":"sideways"})").substr(0, 11),
            "badRequest:");
}

TEST_F(PaletteMethodsOverSocket, NavBackAndForwardWalkTheActiveTabsHistory) {
  WsReply objects = ws_.ask("openTab", R"({"connection":")" + id_ + R"(","kind":"objects"})");
  ASSERT_EQ(objects.error, "") << objects.text;
  WsReply query = ws_.ask("openTab", R"({"connection":")" + id_ + R"(","kind":"query","sql":"select 1"})");
  ASSERT_EQ(query.error, "") << query.text;
  const std::string first = text_of(member(*objects.result, "id"));
  const std::string second = text_of(member(*query.result, "id"));
  // "active canBack canForward" of each reply.
  auto step = [&](std::string_view method) {
    WsReply moved = ws_.ask(method);
    // ASSERT would not compile in a lambda that returns a string. After a failed call the
    // "(failed)" below makes the caller's comparison fail instead.
    EXPECT_EQ(moved.error, "") << moved.text;
    if (!moved.result) return std::string("(failed)");
    return text_of(member(*moved.result, "active")) + " " + text_of(member(*moved.result, "canBack")) + " " +
           text_of(member(*moved.result, "canForward"));
  };
  EXPECT_EQ(step("navBack"), first + " false true");
  // At the start of the history a step back changes nothing.
  EXPECT_EQ(step("navBack"), first + " false true");
  EXPECT_EQ(step("navForward"), second + " true false");
  EXPECT_EQ(step("navForward"), second + " true false");
}

TEST_F(PaletteMethodsOverSocket, CommandsAndQuickOpenFollowTheWindow) {
  // Asks for the list anew on each call, so the answer follows the tabs open at that moment. An
  // unlisted command gives "missing", which cannot pass for "false".
  auto available = [&](std::string_view command) {
    WsReply listed = ws_.ask("listCommands");
    EXPECT_EQ(listed.error, "") << listed.text;
    for (const auto& item : member(*listed.result, "items").as_array()) {
      if (text_of(member(item, "id")) == command) return text_of(member(item, "available"));
    }
    return std::string("missing");
  };
  EXPECT_EQ(available("CloseTab"), "false");
  ASSERT_EQ(ws_.outcome("openTab", R"({"connection":")" + id_ + R"(","kind":"query"})"), "ok");
  EXPECT_EQ(available("CloseTab"), "true");

  WsReply found = ws_.ask("spotlight", R"({"query":"shop","mode":"quickOpen"})");
  ASSERT_EQ(found.error, "") << found.text;
  // The tab is titled Query 1 and is found for "shop", which appears in its meta. Comparing the
  // whole text also pins the order of the groups.
  EXPECT_EQ(base::json::to_string(member(*found.result, "items")),
            R"([{"group":"Open tabs","title":"Query 1","meta":"Shop","env":"dev","glyph":"code",)"
            R"("target":{"kind":"tab","id":0},"enabled":true,"keys":""},)"
            R"({"group":"Connections","title":"Connect to Shop","meta":"Shop","env":"dev","glyph":"plugs",)"
            R"("target":{"kind":"connect","connection":")" +
                id_ + R"("},"enabled":true,"keys":""}])");

  // The two leading spaces must come back in the target's sql, so the text is not trimmed on the
  // way.
  WsReply candidates = ws_.ask("spotlight", R"({"query":"  select 1","mode":"candidates"})");
  ASSERT_EQ(candidates.error, "") << candidates.text;
  const auto& items = member(*candidates.result, "items").as_array();
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(base::json::to_string(items[0]),
            R"({"group":"Query","title":"Open in a query tab on Shop Dev","meta":"","env":"dev","glyph":"code",)"
            R"("target":{"kind":"query","connection":")" +
                id_ + R"(","sql":"  select 1"},"enabled":true,"keys":""})");
  EXPECT_EQ(text_of(member(items[1], "searchText")), "");
}

}  // namespace
}  // namespace vesk::test
