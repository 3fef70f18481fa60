// The workspace methods over "/ws" on a fresh data folder: the settings and
// preference patches at and past each bound with nothing half applied, the
// stored settings document, the tab methods' checks and unknown ids, the
// panel and structure-view layouts with their clamping, and the theme.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "engine/support/raw_db.h"

namespace {

using vesk::test::member;
using vesk::test::text_of;
using vesk::test::UiServerProcess;
using vesk::test::WsRequests;

// One request and the answer it must get. The tests list these in tables that check() runs from
// top to bottom.
struct Row {
  std::string method;
  std::string params;
  std::string expected;  // "ok" or "kind: message"
};

class WorkspaceMethodsOverSocket : public ::testing::Test {
 protected:
  // The whole settings as one JSON text, so that two calls can be compared to show that nothing
  // changed. A failed call gives an empty string along with a recorded failure.
  std::string settings_text() {
    auto reply = ws_.ask("getSettings");
    EXPECT_TRUE(reply.result) << reply.error;
    return reply.result ? vesk::base::json::to_string(*reply.result) : std::string();
  }
  // Reads the value straight from the database file while the server runs, which shows the stored
  // spelling and not the one sent over the socket. The key goes into the SQL as it is, so it must
  // hold no quote. A key without a row gives an empty string.
  std::string stored(std::string_view key) {
    vesk::test::RawDb db(server_.data() / "vesk.db");
    auto rows = db.rows("SELECT value FROM ui_state WHERE key = '" + std::string(key) + "'");
    return rows.empty() ? std::string() : rows.front();
  }
  // The rows run in order on one connection, and an accepted patch stays in force for those after
  // it. A mismatch does not stop the rest.
  void check(const std::vector<Row>& rows) {
    for (const Row& row : rows) EXPECT_EQ(ws_.outcome(row.method, row.params), row.expected) << row.params;
  }

  // The server must stay declared before the connection: ws_ needs the port when it is built, and
  // members are destroyed in reverse order, so the connection goes before its server. Each test
  // builds a new pair.
  UiServerProcess server_;
  WsRequests ws_{server_.port()};
};

// Wraps raw members, so "pageSize":49 becomes {"tables":{"pageSize":49}}.
std::string tables(std::string_view members) { return R"({"tables":{)" + std::string(members) + "}}"; }

TEST_F(WorkspaceMethodsOverSocket, SettingsPatchesPassAtEachBoundAndAreRefusedPastIt) {
  // Requests name a setting in camel case, while the range messages use the stored name, as in
  // pageSize and tables.page_size. A null is accepted for queryTimeoutSecs and relockMinutes even
  // though 0 is refused, so null and zero are not the same thing there.
  check({
      {"patchSettings", tables(R"("pageSize":49)"), "refused: tables.page_size must be between 50 and 5000, not 49"},
      {"patchSettings", tables(R"("pageSize":50)"), "ok"},
      {"patchSettings", tables(R"("pageSize":5000)"), "ok"},
      {"patchSettings", tables(R"("pageSize":5001)"), "refused: tables.page_size must be between 50 and 5000, not 5001"},
      {"patchSettings", R"({"editor":{"tabSize":3}})", "refused: editor.tab_size must be 2 or 4, not 3"},
      {"patchSettings", R"({"editor":{"tabSize":4}})", "ok"},
      {"patchSettings", R"({"editor":{"queryTimeoutSecs":0}})",
       "refused: editor.query_timeout_secs must be between 1 and 86400, not 0"},
      {"patchSettings", R"({"editor":{"queryTimeoutSecs":null}})", "ok"},
      {"patchSettings", R"({"safety":{"relockMinutes":0}})",
       "refused: safety.relock_minutes must be at least 1, or null for never"},
      {"patchSettings", R"({"safety":{"relockMinutes":null}})", "ok"},
      {"patchSettings", R"({"safety":{"agentApprovalTimeoutSecs":29}})",
       "refused: safety.agent_approval_timeout_secs must be between 30 and 3600, not 29"},
      {"patchSettings", R"({"safety":{"agentApprovalTimeoutSecs":3600}})", "ok"},
      {"patchSettings", R"({"connections":{"timeoutSecs":0}})", "refused: connections.timeout_secs must be at least 1"},
      {"patchSettings", R"({"appearance":{"uiZoom":201}})",
       "refused: appearance.ui_zoom must be between 50 and 200, not 201"},
      {"patchSettings", R"({"appearance":{"uiZoom":50,"contrast":-2,"motionMs":400,"textSize":16}})", "ok"},
      {"patchSettings", R"({"appearance":{"contrast":-3}})",
       "refused: appearance.contrast must be between -2 and 2, not -3"},
      {"patchSettings", R"({"appearance":{"textSize":10.5}})",
       "refused: appearance.text_size must be between 11 and 16, not 10.5"},
      {"patchSettings", R"({"appearance":{"theme":")" + std::string(200, 't') + R"("}})", "ok"},
      {"patchSettings", R"({"appearance":{"codeFont":")" + std::string(201, 'f') + R"("}})",
       "refused: codeFont can be at most 200 characters"},
  });
  // Fifty-one themes are refused by their count before any of them, each
  // nameless, is checked.
  const std::string side =
      R"({"surface":"#F7F9FB","side":"#F1F4F7","ink":"#16243A","line":"#D9E0E8","accent":"#1D4ED8","code":null})";
  std::string themes;
  for (int i = 0; i < 51; ++i) {
    // Every theme has the same id and an empty name, so a check of single themes would answer with
    // another message than the count does.
    themes += std::string(i ? "," : "") + R"({"id":"t","name":"","light":)" + side + R"(,"dark":)" + side + "}";
  }
  EXPECT_EQ(ws_.outcome("patchSettings", R"({"appearance":{"customThemes":[)" + themes + "]}}"),
            "refused: customThemes can hold at most 50 themes");
}

TEST_F(WorkspaceMethodsOverSocket, ARefusedSettingsPatchChangesNothingAndTheStoredDocumentIsSnakeCase) {
  // The patch picks values whose wire and stored spellings differ, such as newQuery and new_query,
  // so the checks on the stored document below can tell the two apart.
  auto patched = ws_.ask("patchSettings", R"({"general":{"startOn":"newQuery"},"appearance":{"environmentColors":)"
                                          R"("tabsOnly","density":"compact"},"tables":{"copyNullText":"backslash"}})");
  ASSERT_TRUE(patched.result) << patched.error;
  EXPECT_EQ(text_of(member(member(member(*patched.result, "settings"), "general"), "startOn")), "newQuery");
  // Taken after the good patch, so the comparison below also shows that the refused one did not
  // undo it.
  const std::string before = settings_text();

  // The first section is valid; the later range failure keeps it out too.
  EXPECT_EQ(ws_.outcome("patchSettings", R"({"general":{"startOn":"connections"},"tables":{"pageSize":1}})"),
            "refused: tables.page_size must be between 50 and 5000, not 1");
  EXPECT_EQ(settings_text(), before);

  // Read from the database and not through getSettings, which would answer in the wire spelling.
  const std::string document = stored("ui.settings");
  for (const char* expected : {R"("start_on":"new_query")", R"("environment_colors":"tabs_only")",
                               R"("copy_null_text":"backslash")", R"("density":"compact")"}) {
    EXPECT_NE(document.find(expected), std::string::npos) << expected << " in " << document;
  }
  // The wire names must be missing altogether: a document holding both spellings would pass the
  // loop above.
  for (const char* wire : {"startOn", "newQuery", "tabsOnly", "copyNullText"}) {
    EXPECT_EQ(document.find(wire), std::string::npos) << wire << " in " << document;
  }
  auto copy = ws_.ask("getCopySettings");
  ASSERT_TRUE(copy.result) << copy.error;
  // The backslash comes from the patch to the tables section, so this method reads the same
  // settings. The other two members were not patched and show their starting values.
  EXPECT_EQ(vesk::base::json::to_string(*copy.result),
            R"({"delimiter":"comma","nullText":"backslash","nullDisplay":"null"})");
}

TEST_F(WorkspaceMethodsOverSocket, PreferencePatchesKeepTheirOwnBoundsAndRefuseWhole) {
  // One character more than an entry may have; the list below is likewise one entry longer than
  // its limit of 1000.
  const std::string long_entry(201, 'g');
  std::string many;
  for (int i = 0; i < 1001; ++i) many += std::string(i ? "," : "") + '"' + std::to_string(i) + '"';
  // The limits hold for fractions too: 800 passes and 800.5 is refused, not rounded down to the
  // bound.
  check({
      {"patchPrefs", R"({"sidebarWidth":800})", "ok"},
      {"patchPrefs", R"({"sidebarWidth":800.5})", "refused: sidebarWidth must be between 120 and 800, not 800.5"},
      {"patchPrefs", R"({"sidebarWidth":119})", "refused: sidebarWidth must be between 120 and 800, not 119"},
      {"patchPrefs", R"({"queryEditorH":80,"panelBottomH":2000})", "ok"},
      {"patchPrefs", R"({"panelBottomH":2000.5})", "refused: panelBottomH must be between 80 and 2000, not 2000.5"},
      // The right panel may be narrower here than the panel layout allows.
      {"patchPrefs", R"({"panelRightW":80})", "ok"},
      {"patchPrefs", R"({"panelRightW":79})", "refused: panelRightW must be between 80 and 2000, not 79"},
      {"patchPrefs", R"({"foldedGroups":[)" + many + "]}", "refused: foldedGroups can hold at most 1000 entries"},
      {"patchPrefs", R"({"expandedEnvs":[")" + long_entry + R"("]})",
       "refused: expandedEnvs can be at most 200 characters"},
  });
  auto before = ws_.ask("getPrefs");
  ASSERT_TRUE(before.result) << before.error;
  // sidebarOpen is valid by itself, but the height beside it is out of range, so neither may be
  // stored.
  EXPECT_EQ(ws_.outcome("patchPrefs", R"({"sidebarOpen":false,"queryEditorH":1e9})"),
            "refused: queryEditorH must be between 80 and 2000, not 1000000000");
  auto after = ws_.ask("getPrefs");
  ASSERT_TRUE(after.result) << after.error;
  // Compares the replies only from "result" on, leaving out whatever the envelope puts before it.
  // Both replies were checked for a result above, so the search finds one.
  EXPECT_EQ(after.text.substr(after.text.find("result")), before.text.substr(before.text.find("result")));
  // The 80 comes from the accepted patch in the table; the refused 79 after it left no trace.
  // Whole sizes are written with a decimal part.
  EXPECT_EQ(text_of(member(member(*after.result, "prefs"), "panelRightW")), "80.0");
}

TEST_F(WorkspaceMethodsOverSocket, CloseAndMoveRefuseAnOverlongIdListBeforeJudgingScopeAndIds) {
  // Makes consecutive ids from 1000 up: a count of 3 gives [1000,1001,1002]. No tab was opened in
  // this test, so the long lists measure only the limit.
  auto ids = [](int count) {
    std::string list;
    for (int i = 0; i < count; ++i) list += std::string(i ? "," : "") + std::to_string(i + 1000);
    return "[" + list + "]";
  };
  const std::string bad = "badRequest: closeTabs needs exactly one of scope and ids";
  const std::string count = "refused: ids can hold at most 1000 entries";
  // Scope together with three ids is a bad request, but scope together with 1001 ids gets the
  // count message, which shows that the length is checked first. At exactly 1000 the list passes,
  // even though the ids match no tab.
  check({
      {"closeTabs", R"({})", bad},
      {"closeTabs", R"({"force":true})", bad},
      {"closeTabs", R"({"scope":{"kind":"all"},"ids":[1,2,3]})", bad},
      {"closeTabs", R"({"scope":{"kind":"all"},"ids":)" + ids(1001) + "}", count},
      {"closeTabs", R"({"ids":)" + ids(1001) + "}", count},
      {"closeTabs", R"({"ids":)" + ids(1000) + "}", "ok"},
      {"moveTabs", R"({"ids":)" + ids(1001) + R"(,"slot":0})", count},
      {"moveTabs", R"({"ids":)" + ids(1000) + R"(,"slot":0})", "ok"},
      {"moveTabs", R"({"ids":[],"slot":0})", "ok"},
  });
}

TEST_F(WorkspaceMethodsOverSocket, TabMethodsWithAnUnknownIdAnswerTheUnchangedWorkspaceOrNotFound) {
  auto workspace = ws_.ask("getWorkspace");
  ASSERT_TRUE(workspace.result) << workspace.error;
  // The workspace before any call, against which each reply and the final state are compared in
  // full.
  const std::string unchanged = vesk::base::json::to_string(*workspace.result);
  EXPECT_TRUE(member(*workspace.result, "backLabel").is_null());
  // The reply leaves the member out and does not write it as null. The check above cannot tell
  // these apart, since it sees null either way, so the raw text is searched.
  EXPECT_EQ(workspace.text.find("backLabel"), std::string::npos) << workspace.text;

  // These methods answer with the whole workspace and treat an unknown id as nothing to do, unlike
  // activateTab below, which reports notFound.
  for (const char* method : {"pinTab", "keepOpen"}) {
    auto reply = ws_.ask(method, R"({"id":987654})");
    ASSERT_TRUE(reply.result) << method << ": " << reply.error;
    EXPECT_EQ(vesk::base::json::to_string(*reply.result), unchanged) << method;
  }
  auto mode = ws_.ask("setTableMode", R"({"id":987654,"mode":"design"})");
  ASSERT_TRUE(mode.result) << mode.error;
  EXPECT_EQ(vesk::base::json::to_string(*mode.result), unchanged);

  check({
      {"activateTab", R"({"id":987654})", "notFound: There is no such tab"},
      {"openTableTab", R"({"connection":"nobody","schema":"public","name":"t","preview":false})",
       "notFound: There is no saved connection with that id"},
      {"openRelatedTab", R"({"connection":"nobody","schema":"public","name":"t","filters":[]})",
       "notFound: There is no saved connection with that id"},
  });
  // Asked again after the failed calls: opening a tab for an unknown connection must not leave an
  // empty tab behind.
  auto after = ws_.ask("getWorkspace");
  ASSERT_TRUE(after.result) << after.error;
  EXPECT_EQ(vesk::base::json::to_string(*after.result), unchanged);
}

// Gives the error text in place of the result when a call fails, so a comparison with the expected
// JSON prints the reason.
std::string panel_text(WsRequests& ws, std::string_view method, std::string_view params = {}) {
  auto reply = ws.ask(method, params);
  return reply.result ? vesk::base::json::to_string(*reply.result) : reply.error;
}

TEST_F(WorkspaceMethodsOverSocket, PanelSizesAreClampedAtBothEndsAndARefusedSizeStoresNothing) {
  // The starting layout on a new data folder. The steps below build on one another, so their order
  // matters.
  EXPECT_EQ(panel_text(ws_, "getPanelPrefs"),
            R"({"panelPlace":"bottom","panelBottomH":300.0,"panelRightW":440.0,"panelCollapsed":true})");
  // Sizes that are too small are raised to the lower bounds, 50 to 80 and 100 to 120, where
  // patchPrefs would refuse them. The next patch lowers 5000 to 2000 and keeps 333.3, which is in
  // range.
  EXPECT_EQ(panel_text(ws_, "patchPanelPrefs", R"({"panelBottomH":50,"panelRightW":100})"),
            R"({"panelPlace":"bottom","panelBottomH":80.0,"panelRightW":120.0,"panelCollapsed":true})");
  EXPECT_EQ(panel_text(ws_, "patchPanelPrefs", R"({"panelPlace":"right","panelBottomH":5000,"panelRightW":333.3})"),
            R"({"panelPlace":"right","panelBottomH":2000.0,"panelRightW":333.3,"panelCollapsed":true})");
  // The stored document spells the value Right with a capital, while the replies use right.
  EXPECT_NE(stored("ui.prefs").find(R"("panel_place":"Right")"), std::string::npos) << stored("ui.prefs");

  // Clamping does not cover these sizes: zero, negative zero and negative numbers are refused, and
  // so is 1e39, which is past the largest 32-bit float. Each patch also carries a good width of
  // 500, which must not be kept.
  for (const char* size : {"0", "-0", "-1", "1e39"}) {
    EXPECT_EQ(ws_.outcome("patchPanelPrefs", std::string(R"({"panelBottomH":)") + size + R"(,"panelRightW":500})"),
              "other: panel_bottom_h must be a positive number")
        << size;
  }
  EXPECT_EQ(ws_.outcome("patchPanelPrefs", R"({"panelCollapsed":false,"panelRightW":-5})"),
            "other: panel_right_w must be a positive number");
  // An empty patch changes nothing and answers with the current layout, so it serves as the final
  // look: the width is still 333.3 and the panel still collapsed, although refused patches tried
  // to change both.
  EXPECT_EQ(panel_text(ws_, "patchPanelPrefs", R"({})"),
            R"({"panelPlace":"right","panelBottomH":2000.0,"panelRightW":333.3,"panelCollapsed":true})");
}

TEST_F(WorkspaceMethodsOverSocket, TheStructureViewIsNormalisedBeforeItIsStored) {
  EXPECT_EQ(panel_text(ws_, "getStructureView"), R"({"pinned":["name"],"hidden":[],"widths":[]})");
  // Only name stays pinned, once, and it is dropped from the hidden list. The second columns.3
  // replaces the first and is cut from 700.4 to 640. The keys indexes.16 and foo and the width
  // 1e39 are dropped, and 100.5 is rounded up to 101.
  EXPECT_EQ(panel_text(ws_, "setStructureView",
                       R"({"pinned":["type","name","name"],"hidden":["name","type","type"],"widths":[)"
                       R"({"key":"columns.3","width":10},{"key":"columns.3","width":700.4},)"
                       R"({"key":"indexes.16","width":100},{"key":"foo","width":100},)"
                       R"({"key":"type","width":100.5},{"key":"notNull","width":1e39}]})"),
            R"({"pinned":["name"],"hidden":["type"],"widths":[{"key":"columns.3","width":640.0},)"
            R"({"key":"type","width":101.0}]})");
  // Asks again, because the reply to the change alone would not show that the cleaned form is what
  // was stored.
  EXPECT_EQ(panel_text(ws_, "getStructureView"),
            R"({"pinned":["name"],"hidden":["type"],"widths":[{"key":"columns.3","width":640.0},)"
            R"({"key":"type","width":101.0}]})");

  // Sixty-five distinct keys keep the first 64; a repeat after that still
  // updates its entry.
  std::string widths;
  // Sixteen columns in each section: i from 0 to 63 gives columns.0 to constraints.15, and i = 64
  // gives triggers.0, the one key over the limit.
  const char* sections[] = {"columns", "indexes", "keys", "constraints", "triggers"};
  for (int i = 0; i < 65; ++i) {
    widths += std::string(i ? "," : "") + R"({"key":")" + sections[i / 16] + "." + std::to_string(i % 16) +
              R"(","width":70})";
  }
  // Comes after the limit has been passed but repeats the first key, so it must change the width
  // of that entry from 70 to 200 and not be dropped as a new one.
  widths += R"(,{"key":"columns.0","width":200})";
  auto stored_view = ws_.ask("setStructureView", R"({"pinned":[],"hidden":[],"widths":[)" + widths + "]}");
  ASSERT_TRUE(stored_view.result) << stored_view.error;
  const auto& kept = member(*stored_view.result, "widths").as_array();
  ASSERT_EQ(kept.size(), 64u);
  EXPECT_EQ(text_of(member(kept[0], "width")), "200.0");
  // The last entry kept is the 64th key, so triggers.0 was left out and the order of arrival was
  // preserved.
  EXPECT_EQ(text_of(member(kept[kept.size() - 1], "key")), "constraints.15");
}

TEST_F(WorkspaceMethodsOverSocket, TwoLayoutWritersAtOnceKeepBothChanges) {
  constexpr int rounds = 40;
  // Each thread opens its own connection and patches only its own field. If the server read and
  // wrote back the layout without keeping the two apart, one writer would put back an old value of
  // the other.
  auto writer = [this](std::string field, int base) {
    WsRequests ws(server_.port());
    for (int i = 0; i < rounds; ++i) {
      EXPECT_EQ(ws.outcome("patchPanelPrefs", R"({")" + field + R"(":)" + std::to_string(base + i) + "}"), "ok");
    }
  };
  std::thread bottom(writer, "panelBottomH", 200);
  std::thread right(writer, "panelRightW", 600);
  // Both writers must be done before the layout is read. The last values are 200 + 39 = 239 and
  // 600 + 39 = 639, and all of them lie within the bounds, so clamping does not blur the result.
  bottom.join();
  right.join();
  EXPECT_EQ(panel_text(ws_, "getPanelPrefs"),
            R"({"panelPlace":"bottom","panelBottomH":239.0,"panelRightW":639.0,"panelCollapsed":true})");
}

TEST_F(WorkspaceMethodsOverSocket, TheThemeFollowsTheSystemOnlyWhenAskedAndLookUpsStartEmpty) {
  const std::string light = panel_text(ws_, "getTheme", R"({"systemDark":false})");
  const std::string dark = panel_text(ws_, "getTheme", R"({"systemDark":true})");
  // Leaving systemDark out must give the same theme as false.
  EXPECT_EQ(panel_text(ws_, "getTheme", R"({})"), light);
  EXPECT_NE(light, dark);
  EXPECT_EQ(light.front(), '{');
  // The answer is the one theme in force and must not carry the list of themes along.
  EXPECT_EQ(light.find("\"themes\""), std::string::npos);

  EXPECT_EQ(panel_text(ws_, "getLastSession"), R"({"databases":[]})");
  check({
      {"spotlight", R"({"query":")" + std::string(1001, 'q') + R"(","mode":"quickOpen"})",
       "refused: The query can be at most 1000 characters"},
      {"spotlight", R"({"query":")" + std::string(1000, 'q') + R"(","mode":"quickOpen"})", "ok"},
  });
  // No query is sent at all, which is accepted, and the reply holds the message for an empty
  // result.
  auto empty = ws_.ask("spotlight", R"({"mode":"commands"})");
  ASSERT_TRUE(empty.result) << empty.error;
  EXPECT_EQ(text_of(member(*empty.result, "emptyMessage")),
            "No matching tables, queries or connections. Start with SELECT to write a query, or type > for commands.");
  auto commands = ws_.ask("listCommands");
  ASSERT_TRUE(commands.result) << commands.error;
  // An exact count, so adding or removing a command means changing this number too.
  EXPECT_EQ(member(*commands.result, "items").as_array().size(), 56u);
}

}  // namespace
