/*
 * Covers the life of the sidebar record: parsing its JSON, loading it with defaults, writing it
 * back and publishing it to subscribers. The fixture places raw text in the store and reads it
 * back as text, so the exact stored form can be compared. Saving and updating go through both the
 * store and shell_, whose published copy and revision decide whether a push is sent. Reading is
 * lenient about unknown members and names but strict about types.
 */
#include "engine/connections/ui_prefs.h"

#include <gtest/gtest.h>

#include "base/json/writer.h"
#include "engine/state/shell_state.h"
#include "engine/store/ui_state.h"
#include "engine/support/store_fixture.h"

namespace vesk::engine {
namespace {

class UiPrefsTest : public test::StoreFixture {
 protected:
  // Writes straight to the store without publishing, as a save by another process would, so shell_
  // still holds the earlier record.
  void put_text(std::string_view text) {
    StoreLock held = store_->lock();
    ASSERT_TRUE(ui_state_put(held, "ui.prefs", text));
  }
  std::string stored() { return raw_->scalar("SELECT value FROM ui_state WHERE key = 'ui.prefs'"); }
  // Every push sent since the last call, as "prefs <rev>".
  std::vector<std::string> pushed() {
    std::vector<std::string> out;
    // Takes everything waiting in the queue and drops pushes of other kinds, so a second call in a
    // row returns an empty list.
    while (auto push = pushes_.try_recv()) {
      if (const auto* prefs = std::get_if<PrefsPush>(&**push)) out.push_back("prefs " + std::to_string(prefs->rev));
    }
    return out;
  }

  // Default preferences count as already published at revision 100, so the first real change is
  // sent as 101.
  ShellState shell_{UiPrefs{}, 100, false};
  // Has to stay below shell_: members are initialized in declaration order, and this one
  // subscribes to it. Subscribing here also means that no push made by a test is missed.
  base::BroadcastReceiver<EnginePush> pushes_ = shell_.push.subscribe();
};

TEST_F(UiPrefsTest, ANewRecordAndAnEmptyStoredObjectDifferOnlyInTheWelcome) {
  const UiPrefs fresh = load_ui_prefs(*store_);
  EXPECT_EQ(fresh, UiPrefs{});
  EXPECT_EQ(fresh.sidebar_width, 236.0f);
  EXPECT_EQ(fresh.panel_right_w, 440.0f);
  EXPECT_FALSE(fresh.welcome_seen);
  put_text("{}");
  UiPrefs expected;
  // A stored object that lacks the member counts as welcome seen, while the default for an absent
  // record is false.
  expected.welcome_seen = true;
  EXPECT_EQ(load_ui_prefs(*store_), expected);
}

TEST_F(UiPrefsTest, ReadingRules) {
  struct Case {
    const char* text;
    const char* error;  // empty: readable
    void (*check)(const UiPrefs&);
  };
  // An unknown enum name falls back to the default, or to no color in a group, but a value of the
  // wrong type fails the whole record. Numbers are taken as they are, so a width of -5 is not
  // clamped. An array is read in field order: [300, 200, false, "Saved"] sets the two sizes, the
  // open flag and the panel, and the rest keep their defaults. The record has fourteen fields, so
  // fifteen elements are too many.
  const std::vector<Case> cases = {
      {R"({"sidebar_panel":"saved","panel_place":"Left","unknown":[1,{}]})", "",
       [](const UiPrefs& p) {
         EXPECT_EQ(p.sidebar_panel, SidebarPanel::Connections);
         EXPECT_EQ(p.panel_place, PanelPlace::Bottom);
       }},
      {R"({"sidebar_panel":"History","panel_place":"Right","sidebar_width":-5,"query_editor_h":1e3})", "",
       [](const UiPrefs& p) {
         EXPECT_EQ(p.sidebar_panel, SidebarPanel::History);
         EXPECT_EQ(p.panel_place, PanelPlace::Right);
         EXPECT_EQ(p.sidebar_width, -5.0f);
         EXPECT_EQ(p.query_editor_h, 1000.0f);
       }},
      {R"({"folded_groups":["b","a","b"],"groups":{"g":{"color":"Red","extra":true},"h":{"name":null,"color":"Pink"}}})",
       "",
       [](const UiPrefs& p) {
         EXPECT_EQ(p.folded_groups, (std::set<std::string>{"a", "b"}));
         EXPECT_EQ(p.groups.at("g"), GroupMeta{});
         EXPECT_EQ(p.groups.at("h").color, SidebarColor::Pink);
       }},
      {R"([300, 200, false, "Saved"])", "",
       [](const UiPrefs& p) {
         EXPECT_EQ(p.sidebar_width, 300.0f);
         EXPECT_FALSE(p.sidebar_open);
         EXPECT_EQ(p.sidebar_panel, SidebarPanel::Saved);
         EXPECT_TRUE(p.welcome_seen);
       }},
      {R"({"recent_tables":[["c","public","t"]],"groups":{"g":["G",null,true]}})", "",
       [](const UiPrefs& p) {
         EXPECT_EQ(p.recent_tables, (std::vector<RecentTable>{{"c", "public", "t"}}));
         EXPECT_EQ(p.groups.at("g"), (GroupMeta{"G", std::nullopt, true}));
       }},
      {R"({"panel_place":3})", "invalid type: number, expected a string", nullptr},
      {R"({"sidebar_width":"236"})", "invalid type: string \"236\", expected f32", nullptr},
      {R"({"sidebar_width":null})", "invalid type: null, expected f32", nullptr},
      {R"({"sidebar_open":1})", "invalid type: number, expected a boolean", nullptr},
      {R"({"recent_tables":[{"connection_id":"c","name":"t"}]})", "missing field `schema`", nullptr},
      {R"({"recent_tables":[{"connection_id":"c","schema":1,"name":"t"}]})", "invalid type: number, expected a string",
       nullptr},
      {R"({"recent_tables":[5]})", "invalid type: number, expected struct RecentTable", nullptr},
      {R"({"groups":{"g":true}})", "invalid type: boolean `true`, expected struct GroupMeta", nullptr},
      {R"("prefs")", "invalid type: string \"prefs\", expected struct UiPrefs", nullptr},
      {R"({"sidebar_open":true,"sidebar_open":false})", "duplicate field `sidebar_open`", nullptr},
      {"[1,2,3,false,\"Bottom\",1,1,true,[],[],true,{},[],true,0]",
       "invalid length 15, expected fewer elements in array", nullptr},
      {"{\"sidebar_open\":true}\nx", "at line 2 column 1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = ui_prefs_from_text(c.text);
    // An empty error text marks a readable case. The others have a null check, which is never
    // called because they take the branch below.
    if (*c.error == '\0') {
      ASSERT_TRUE(read) << read.error();
      c.check(*read);
    } else {
      ASSERT_FALSE(read);
      // Looks for a part of the message, so the position or other detail around it may differ.
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    }
  }
}

TEST_F(UiPrefsTest, AnUnreadableRecordGivesTheDefaultsAndStaysStored) {
  put_text(R"({"sidebar_width":"wide"})");
  auto read = read_ui_prefs(*store_);
  // read_ui_prefs reports the failure, while load_ui_prefs below hides it behind the defaults. A
  // caller that must tell a bad record from a new one needs the first.
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), StoreError::Kind::Json);
  EXPECT_EQ(load_ui_prefs(*store_), UiPrefs{});
  EXPECT_EQ(stored(), R"({"sidebar_width":"wide"})");
}

TEST_F(UiPrefsTest, TheWrittenFormListsEveryFieldInOrderWithShortestFloats) {
  UiPrefs prefs;
  prefs.sidebar_width = 240.5f;
  // 0.1f has no exact binary value and would print as 0.10000000149011612 when widened to double.
  // The writer has to pick the shortest text that reads back as the same float.
  prefs.query_editor_h = 0.1f;
  // Given out of order on purpose: the set sorts its entries, so the written list is "dev", "qa".
  prefs.expanded_envs = {"qa", "dev"};
  prefs.groups["b"] = GroupMeta{"B", SidebarColor::Slate, true};
  prefs.groups["a"] = GroupMeta{};
  prefs.recent_tables = {{"c", "s", "t"}};
  EXPECT_EQ(base::json::to_string(base::json::Value(prefs.to_json())),
            R"({"sidebar_width":240.5,"query_editor_h":0.1,"sidebar_open":true,"sidebar_panel":"Connections",)"
            R"("panel_place":"Bottom","panel_bottom_h":300.0,"panel_right_w":440.0,"panel_collapsed":true,)"
            R"("folded_groups":[],"expanded_envs":["dev","qa"],"history_keep_sql":true,)"
            R"("groups":{"a":{"name":null,"color":null,"favorite":false},"b":{"name":"B","color":"Slate","favorite":true}},)"
            R"("recent_tables":[{"connection_id":"c","schema":"s","name":"t"}],"welcome_seen":false})");
  // Reading the written form back gives an equal record, so no field is lost on the way.
  EXPECT_EQ(ui_prefs_from_json(base::json::Value(prefs.to_json())), prefs);
}

TEST_F(UiPrefsTest, ASaveKeepsMembersItDoesNotKnowAndDropsGroupsThatWent) {
  put_text(R"({"future":1,"groups":{"g":{"name":"Old","color":"Red","pinned":true},"gone":{"x":1}},)"
           R"("sidebar_width":100,"later":[2]})");
  UiPrefs prefs = load_ui_prefs(*store_);
  // "Red" is not a known color, so it reads as none and the save below writes null in its place.
  EXPECT_FALSE(prefs.groups.at("g").color);
  prefs.groups.at("g").name = "New";
  // Removing a group also drops the members in it that the reader does not know, here "x", whereas
  // "pinned" survives because its group stays.
  prefs.groups.erase("gone");
  prefs.groups["h"] = GroupMeta{};
  // Fields are written in record order, so when the turn of "groups" comes, "history_keep_sql" has
  // just been added at the end. It moves into the second place, after "future", and "groups"
  // follows at the end.
  ASSERT_TRUE(save_ui_prefs(*store_, shell_, prefs));
  // "groups" leaves its place to the member last at that moment and comes
  // back at the end; other members keep their places or follow in record
  // order.
  EXPECT_EQ(stored(),
            R"({"future":1,"history_keep_sql":true,"sidebar_width":100.0,"later":[2],"query_editor_h":232.0,)"
            R"("sidebar_open":true,"sidebar_panel":"Connections","panel_place":"Bottom","panel_bottom_h":300.0,)"
            R"("panel_right_w":440.0,"panel_collapsed":true,"folded_groups":[],"expanded_envs":[],)"
            R"("groups":{"g":{"name":"New","color":null,"pinned":true,"favorite":false},"h":{"name":null,"color":null,"favorite":false}},)"
            R"("recent_tables":[],"welcome_seen":true})");
  EXPECT_EQ(pushed(), std::vector<std::string>{"prefs 101"});
  EXPECT_EQ(load_ui_prefs(*store_), prefs);
}

TEST_F(UiPrefsTest, PublishingSendsOnlyChangesAndRevealsConnections) {
  UiPrefs prefs;
  // The record is stored, but it equals the published defaults, so there is no push and the
  // revision stays at 100.
  ASSERT_TRUE(save_ui_prefs(*store_, shell_, prefs));
  EXPECT_TRUE(pushed().empty());
  EXPECT_EQ(shell_.prefs_rev.load(), 100u);

  {
    std::lock_guard guard(shell_.mutex);
    // While this is set, publishing shows the connections panel with the sidebar open, whatever
    // the record asks for. The flag is shared state and is changed under the shell's mutex.
    shell_.reveal_connections = true;
  }
  prefs.sidebar_panel = SidebarPanel::History;
  prefs.sidebar_open = false;
  ASSERT_TRUE(save_ui_prefs(*store_, shell_, prefs));
  // Stored as asked, published with the connections shown: equal to what
  // was published, so nothing is sent.
  EXPECT_NE(stored().find(R"("sidebar_panel":"History")"), std::string::npos);
  EXPECT_TRUE(pushed().empty());
  // A field that the reveal does not override, so the published record now differs and a push goes
  // out.
  prefs.panel_collapsed = false;
  // Publishes without saving, which shows that the reveal is applied in publishing and not in the
  // store.
  publish_ui_prefs(shell_, prefs);
  EXPECT_EQ(pushed(), std::vector<std::string>{"prefs 101"});
  EXPECT_EQ(shell_.published_prefs.sidebar_panel, SidebarPanel::Connections);
  EXPECT_TRUE(shell_.published_prefs.sidebar_open);
}

// A change that leaves a readable record equal writes nothing, yet the
// record as stored (another process's save, here) is still published; a
// record that cannot be read is written as the change leaves it.
TEST_F(UiPrefsTest, AnUpdateThatChangesNothingWritesNothingAndStillPublishes) {
  // The text would not survive a rewrite: the sorted set would put "a" before "b", and the absent
  // fields would be added.
  const std::string elsewhere = R"({"sidebar_width":300,"future":[1],"expanded_envs":["b","a"]})";
  put_text(elsewhere);
  // Erasing a name that is not in the set leaves the record equal, which is what makes the update
  // skip the write.
  ASSERT_TRUE(update_ui_prefs(*store_, shell_, [](UiPrefs& prefs) { prefs.folded_groups.erase("none"); }));
  EXPECT_EQ(stored(), elsewhere);
  EXPECT_EQ(pushed(), std::vector<std::string>{"prefs 101"});
  EXPECT_EQ(shell_.published_prefs.sidebar_width, 300.0f);
  EXPECT_EQ(shell_.published_prefs.expanded_envs, (std::set<std::string>{"a", "b"}));

  put_text(R"({"sidebar_width":"wide"})");
  ASSERT_TRUE(update_ui_prefs(*store_, shell_, [](UiPrefs&) {}));
  EXPECT_EQ(load_ui_prefs(*store_), UiPrefs{});
}

TEST_F(UiPrefsTest, AFailedSaveChangesNothing) {
  // Without its table the write fails inside the database, before anything can be published.
  raw_->exec("DROP TABLE ui_state");
  UiPrefs prefs;
  prefs.sidebar_width = 300;
  auto saved = save_ui_prefs(*store_, shell_, prefs);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("local database: ")) << saved.error();
  EXPECT_TRUE(pushed().empty());
  // Publishing depends on a successful write, so the shell keeps the old record and does not show
  // a width of 300 that was never stored.
  EXPECT_EQ(shell_.published_prefs, UiPrefs{});
}

TEST(SidebarColorTest, NamesMatchExactly) {
  // Matching is by case and there is no nearest color: "amber" and "Red" both give none, which is
  // how such names in a stored group end up without a color.
  EXPECT_EQ(sidebar_color_from_name("Amber"), SidebarColor::Amber);
  EXPECT_FALSE(sidebar_color_from_name("amber"));
  EXPECT_FALSE(sidebar_color_from_name("Red"));
}

}  // namespace
}  // namespace vesk::engine
