// The settings and preferences replies: six sections in fixed order with
// their optional settings written null, and the fourteen preference keys
// with groups in byte order of their keys.

#include <gtest/gtest.h>

#include <limits>

#include "server/wire/reply_text.h"
#include "server/wire/settings_replies.h"

namespace vesk::server {
namespace {

using test::reply_text;

// Compares settings and preferences replies with literal JSON, in full for the defaults and by
// fragments where many values are changed. This helper builds a custom theme whose light and dark
// tokens leave the last value unset, which shows that a theme drops an unset token instead of
// writing null. Later tests cover the preferences and the two small replies cut from larger
// records.
engine::ThemeDefinition theme_without_code() {
  engine::ThemeTokens light{"#fff", "#eee", "#111", "#ccc", "#06f", std::nullopt};
  engine::ThemeTokens dark{"#000", "#111", "#eee", "#333", "#39f", std::nullopt};
  return {"mine", "Mine", light, dark};
}

TEST(SettingsReply, DefaultsWriteEveryKeyWithAbsentSettingsAsNull) {
  engine::Settings settings;
  // Cleared explicitly, so the expected null does not depend on the default value.
  settings.safety.relock_minutes.reset();
  settings.appearance.contrast = -1;
  // Floats keep a decimal part even when whole, as in textSize 13.0, while integers such as uiZoom
  // 100 have none. A reader comparing text must keep the two apart.
  EXPECT_EQ(reply_text(SettingsResult{7, settings}),
            R"({"rev":7,"settings":{)"
            R"("general":{"language":"en","startOn":"lastTabs","lastConnectionId":null,"previewTabs":true,)"
            R"("automaticUpdateChecks":false},)"
            R"("appearance":{"mode":"system","theme":"vesk","customThemes":[],"density":"comfortable",)"
            R"("textSize":13.0,"editorTextSize":null,"uiZoom":100,"motionMs":150,"contrast":-1,)"
            R"("environmentColors":"tabsOnly","tabContext":"database","interfaceFont":"SF Pro",)"
            R"("codeFont":"IBM Plex Mono"},)"
            R"("connections":{"timeoutSecs":30,"requireSsl":false},)"
            R"("editor":{"tabSize":2,"wrap":false,"uppercaseKeywords":true,"suggest":true,"formatOnSave":false,)"
            R"("queryTimeoutSecs":null},)"
            R"("tables":{"pageSize":100,"nullDisplay":"null","dateFormat":"full","timeZone":"mac",)"
            R"("copyDelimiter":"comma","copyNullText":"empty","exportBom":false},)"
            R"("safety":{"agentApprovalTimeoutSecs":120,"showAgentQueryReview":false,"openProdReadOnly":true,)"
            R"("confirmBeforeEditing":true,"relockMinutes":null,"askBeforeWriteWithoutWhere":true,)"
            R"("confirmDropTruncate":true}}})");
}

TEST(SettingsReply, SetValuesAndWordsInTheirWireSpelling) {
  engine::Settings settings;
  // Six values go in but the section writes five keys: the `true` after the language has no key in
  // the reply. The next value, NewQuery, is the one that becomes startOn.
  settings.general = {engine::Language::He, true, engine::StartOn::NewQuery, "c1", false, true};
  settings.appearance.mode = engine::ThemeMode::Dark;
  settings.appearance.custom_themes = {theme_without_code()};
  settings.appearance.density = engine::Density::Compact;
  // JSON has no form for infinity, so the text size must be written as null, just like an unset
  // size. The 12.5 on the next line is exact in a float and prints without rounding digits.
  settings.appearance.text_size = std::numeric_limits<float>::infinity();
  settings.appearance.editor_text_size = 12.5f;
  settings.appearance.environment_colors = engine::EnvironmentColors::Both;
  settings.appearance.tab_context = engine::TabContext::Hidden;
  settings.editor.query_timeout_secs = 60;
  settings.tables = {50, engine::NullDisplay::Blank, engine::DateFormat::Relative, engine::TimeZoneDisplay::Server,
                     engine::CopyDelimiter::Semicolon, engine::CopyNullText::Backslash, true};
  settings.safety.relock_minutes = 5;
  const std::string text = reply_text(settings);
  // Adjacent literals with no comma between them join into one fragment, so a fragment also fixes
  // the order of the keys inside it. The brace after queryTimeoutSecs shows that this key closes
  // its section.
  for (const char* part : {
           R"({"general":{"language":"he","startOn":"newQuery","lastConnectionId":"c1","previewTabs":false,)",
           R"("mode":"dark","theme":"vesk","customThemes":[{"id":"mine","name":"Mine",)"
           R"("light":{"surface":"#fff","side":"#eee","ink":"#111","line":"#ccc","accent":"#06f"},)",
           R"("density":"compact","textSize":null,"editorTextSize":12.5,)",
           R"("environmentColors":"both","tabContext":"hidden",)",
           R"("queryTimeoutSecs":60})",
           R"("tables":{"pageSize":50,"nullDisplay":"blank","dateFormat":"relative","timeZone":"server",)"
           R"("copyDelimiter":"semicolon","copyNullText":"backslash","exportBom":true})",
           R"("relockMinutes":5,)",
       }) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

TEST(PrefsReply, FourteenKeysWithGroupsInByteOrderAndTheirColourCss) {
  engine::UiPrefs prefs;
  prefs.panel_place = engine::PanelPlace::Right;
  prefs.sidebar_panel = engine::SidebarPanel::History;
  // NaN becomes null, as infinity does in the settings.
  prefs.panel_right_w = std::numeric_limits<float>::quiet_NaN();
  // Given as g2, g1 and expected as g1, g2. The groups below are likewise added b first and
  // written a first.
  prefs.folded_groups = {"g2", "g1"};
  prefs.groups["b"] = {"Bee", engine::SidebarColor::Green, true};
  // With no colour set, both color and colorCss are null. For group b, one stored colour gives
  // both the word green and its CSS value.
  prefs.groups["a"] = {std::nullopt, std::nullopt, false};
  prefs.recent_tables = {{"c1", "public", "users"}};
  // The literal holding the hsl colour uses the delimiter x, because the text contains a closing
  // parenthesis followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(reply_text(PrefsResult{3, prefs}),
            R"({"rev":3,"prefs":{"sidebarWidth":236.0,"queryEditorH":232.0,"sidebarOpen":true,)"
            R"("sidebarPanel":"history","panelPlace":"right","panelBottomH":300.0,"panelRightW":null,)"
            R"("panelCollapsed":true,"foldedGroups":["g1","g2"],"expandedEnvs":[],"historyKeepSql":true,)"
            R"("groups":{"a":{"name":null,"color":null,"colorCss":null,"favorite":false},)"
            R"x("b":{"name":"Bee","color":"green","colorCss":"hsl(152 45% 42%)","favorite":true}},)x"
            R"("recentTables":[{"connectionId":"c1","schema":"public","name":"users"}],"welcomeSeen":false}})");

  // Untouched preferences write an empty object for groups and an empty array for recent tables,
  // not null.
  engine::UiPrefs empty;
  const std::string text = reply_text(empty);
  EXPECT_NE(text.find(R"("groups":{},"recentTables":[],)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("panelPlace":"bottom")"), std::string::npos) << text;
}

TEST(PanelAndCopyReplies, CutFromTheirDocuments) {
  engine::UiPrefs prefs;
  prefs.panel_place = engine::PanelPlace::Right;
  // The default is true, as the previous test shows, so false proves that the value is taken from
  // the preferences passed in.
  prefs.panel_collapsed = false;
  EXPECT_EQ(reply_text(panel_prefs_result(prefs)),
            R"({"panelPlace":"right","panelBottomH":300.0,"panelRightW":440.0,"panelCollapsed":false})");

  engine::TableSettings tables;
  tables.copy_delimiter = engine::CopyDelimiter::Tab;
  tables.copy_null_text = engine::CopyNullText::Null;
  tables.null_display = engine::NullDisplay::Symbol;
  // The reply shortens copyDelimiter and copyNullText to delimiter and nullText but keeps
  // nullDisplay. The "null" here is a quoted word naming a choice, not a JSON null.
  EXPECT_EQ(reply_text(copy_settings_result(tables)),
            R"({"delimiter":"tab","nullText":"null","nullDisplay":"symbol"})");
}

}  // namespace
}  // namespace vesk::server
