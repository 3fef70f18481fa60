// The tunnel list, the tunnel import, the test-connection reply and the
// three keys of the stored sidebar preferences that connection removal
// writes back.

#include <gtest/gtest.h>

#include "server/wire/reply_text.h"

#include "base/json/writer.h"
#include "engine/connections/ui_prefs.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/test_connection_result.h"
#include "server/wire/tunnel_replies.h"

namespace vesk::server {
namespace {

namespace json = base::json;

using test::reply_text;

// Compares whole reply texts, so the order of the members counts as much as their values. The
// service's status is a nested record here but has no object of its own in the reply: its members
// stand among those of the item.
TEST(TunnelReplies, GoldenTexts) {
  TunnelItemDto reported{"t1", "prod db", "ops", "eu-west-1", "i-0abc", "db.internal", 5432, 15432,
                         TunnelServiceStatus{"connected", std::nullopt, false, "via 10.0.0.5", true}};
  TunnelItemDto unknown = reported;
  unknown.id = "t2";
  unknown.service.reset();
  // The revision is the largest unsigned 64-bit number, which must come out with all its digits.
  TunnelSnapshotResult snapshot{18446744073709551615ull, true, {reported, unknown}, "Run vesk tunnel setup", "vesk tunnel"};
  EXPECT_EQ(reply_text(snapshot),
            R"({"revision":18446744073709551615,"serviceRunning":true,"items":[)"
            R"({"id":"t1","name":"prod db","profile":"ops","region":"eu-west-1","target":"i-0abc","host":"db.internal",)"
            R"("remotePort":5432,"localPort":15432,"state":"connected","error":null,"needsSignIn":false,)"
            R"("note":"via 10.0.0.5","canUseOutside":true},)"
            R"({"id":"t2","name":"prod db","profile":"ops","region":"eu-west-1","target":"i-0abc","host":"db.internal",)"
            R"("remotePort":5432,"localPort":15432,"state":"disconnected","error":null,"needsSignIn":false,)"
            R"("note":null,"canUseOutside":false}],"setupPrompt":"Run vesk tunnel setup","cliCommand":"vesk tunnel"})");
  EXPECT_EQ(reply_text(TunnelSnapshotResult{0, false, {}, "", ""}),
            R"({"revision":0,"serviceRunning":false,"items":[],"setupPrompt":"","cliCommand":""})");
  // An import that updated nothing still lists "updated" as an empty array.
  EXPECT_EQ(reply_text(TunnelImportResult{3, {"a"}, {}, {"b", "c"}, true}),
            R"({"revision":3,"added":["a"],"updated":[],"unchanged":["b","c"],"dryRun":true})");
}

TEST(TestConnectionReply, DatabasesLeftOutOrListed) {
  // With the list unset, the "databases" member is left out altogether.
  TestConnectionResult result{"8.0.36", 12, 41, true, std::nullopt};
  EXPECT_EQ(reply_text(result), R"({"version":"8.0.36","tableCount":12,"connectMs":41,"urlHadNoPassword":true})");
  // Sets the list but leaves it empty, which is a different answer from an unset one: the member
  // now appears as [].
  result.databases.emplace();
  EXPECT_EQ(reply_text(result),
            R"({"version":"8.0.36","tableCount":12,"connectMs":41,"urlHadNoPassword":true,"databases":[]})");
  // The four flags in a row are, in this order, read-only, hidden, default and can-connect. The
  // two entries give each flag opposite values, so one that is stuck at a constant shows up.
  DatabaseEntryDto shop{"shop", true, 8192, "8 KB", std::nullopt, engine::Environment::Prod, std::nullopt,
                        true,   false, true, true, "lbl"};
  // Has a suggested environment and no chosen one, the reverse of the entry above. Its unset size,
  // words, file and environment are null, but the unset label id is left out.
  DatabaseEntryDto locked_out{"hr", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              engine::Environment::Qa, false, true, false, false, std::nullopt};
  result.databases = {shop, locked_out};
  // Searches for the list alone, as the members before it were compared in full above. The text is
  // printed on failure because the bare comparison would only show a position.
  EXPECT_NE(reply_text(result).find(
                R"("databases":[{"name":"shop","current":true,"sizeBytes":8192,"sizeWords":"8 KB","file":null,)"
                R"("env":"prod","envSuggested":null,"readOnly":true,"hidden":false,"isDefault":true,"canConnect":true,)"
                R"("labelId":"lbl"},{"name":"hr","current":false,"sizeBytes":null,"sizeWords":null,"file":null,)"
                R"("env":null,"envSuggested":"qa","readOnly":false,"hidden":true,"isDefault":false,"canConnect":false}])"),
            std::string::npos)
      << reply_text(result);
}

// The stored document has one writer; these are the keys removal relies on.
TEST(StoredSidebarPrefs, KeyOrderPlaceGroupsAndRecentTables) {
  engine::UiPrefs prefs;
  prefs.panel_place = engine::PanelPlace::Right;
  // Inserted as b, a, B but expected back as B, a, b: the groups are ordered by the bytes of their
  // keys, where capitals come before small letters, and keys that differ only in case stay apart.
  prefs.groups["b"] = engine::GroupMeta{"Beta", engine::SidebarColor::Slate, true};
  prefs.groups["a"] = engine::GroupMeta{};
  prefs.groups["B"] = engine::GroupMeta{std::nullopt, engine::SidebarColor::Amber, false};
  prefs.recent_tables = {{"c1", "public", "orders"}};
  // Kept in a named value because the object below is a reference into it, and the lookups further
  // down point into it too.
  const json::Value stored(prefs.to_json());
  const json::Object& object = stored.as_object();

  std::vector<std::string> keys;
  for (const auto& member : object) keys.emplace_back(member.key());
  // Lists every key in order, so adding, renaming or moving one in the writer fails here even
  // where its value is not looked at.
  EXPECT_EQ(keys, (std::vector<std::string>{"sidebar_width", "query_editor_h", "sidebar_open", "sidebar_panel",
                                            "panel_place", "panel_bottom_h", "panel_right_w", "panel_collapsed",
                                            "folded_groups", "expanded_envs", "history_keep_sql", "groups",
                                            "recent_tables", "welcome_seen"}));
  // The stored word is capitalised, and so are the colours below, unlike the lower-case words such
  // as "prod" in the replies above.
  EXPECT_EQ(json::to_string(*object.find("panel_place")), R"("Right")");
  // An untouched group still writes all three members, with null for name and colour and false for
  // favorite.
  EXPECT_EQ(json::to_string(*object.find("groups")),
            R"({"B":{"name":null,"color":"Amber","favorite":false},"a":{"name":null,"color":null,"favorite":false},)"
            R"("b":{"name":"Beta","color":"Slate","favorite":true}})");
  EXPECT_EQ(json::to_string(*object.find("recent_tables")), R"([{"connection_id":"c1","schema":"public","name":"orders"}])");
  prefs.panel_place = engine::PanelPlace::Bottom;
  // The temporary value lives until the end of the whole expression, so the pointer that find
  // returns is still good when it is read.
  EXPECT_EQ(json::to_string(*json::Value(prefs.to_json()).as_object().find("panel_place")), R"("Bottom")");
}

}  // namespace
}  // namespace vesk::server
