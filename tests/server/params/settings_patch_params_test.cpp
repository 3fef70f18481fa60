// The settings and preference patches: what a patch says down to the stored
// patch text (absent, null and a value kept apart where a setting can be
// cleared, folded elsewhere), section shapes and the strict key lists.

#include <gtest/gtest.h>

#include <cmath>

#include "base/json/writer.h"
#include "engine/connections/ui_prefs.h"
#include "engine/store/settings_patch.h"
#include "server/params/prefs_patch_dto.h"
#include "server/params/read_text.h"
#include "server/params/settings_patch_params.h"

namespace vesk::server::params {
namespace {

using engine::SettingsPatchDto;
using testing::expect_cases;

// The stored patch text of what "patchSettings" read, or its failure text.
std::string stored(std::string_view params) {
  // The text is parsed, read into the patch struct and written back as JSON, so one string
  // comparison covers both the reading and the stored form. A failed read returns the whole
  // message, with its "Bad params for patchSettings: " prefix.
  auto parsed = base::json::parse(params);
  // A typing slip in a case's JSON shows up as this text and is not mistaken for a refusal by the
  // reader.
  if (!parsed) return "(not JSON)";
  // The parsed value is moved into the reader and must not be used after this line.
  auto read = read_params<SettingsPatchDto>("patchSettings", std::move(*parsed));
  return read ? base::json::to_string(engine::settings_patch_to_json(*read)) : read.error();
}

// The comparison is on exact text, so the order of stored keys counts. That order is fixed by the
// writer and not by the params: copyNullText is given before timeZone, yet time_zone is written
// first. Number forms count as well: a text size of 14 is stored as 14.0, a timeout of 30 as 30.
TEST(ParamsSettingsPatch, AbsentNullAndValueReachTheStoredPatch) {
  // A null section vanishes while an empty one is kept as {}. In
  // {"safety":[null,null,null,null,null]} only the fifth element leaves a trace, since
  // relockMinutes is clearable and the four before it fold null into absent.
  const struct {
    const char* params;
    const char* stored;
  } cases[] = {
      {"{}", "{}"},
      {"[]", "{}"},
      {R"({"general":null,"appearance":{}})", R"({"appearance":{}})"},
      // The three clearable settings: absent, null (cleared), a value.
      {R"({"appearance":{}})", R"({"appearance":{}})"},
      {R"({"appearance":{"editorTextSize":null}})", R"({"appearance":{"editor_text_size":null}})"},
      {R"({"appearance":{"editorTextSize":14}})", R"({"appearance":{"editor_text_size":14.0}})"},
      {R"({"editor":{}})", R"({"editor":{}})"},
      {R"({"editor":{"queryTimeoutSecs":null}})", R"({"editor":{"query_timeout_secs":null}})"},
      {R"({"editor":{"queryTimeoutSecs":30}})", R"({"editor":{"query_timeout_secs":30}})"},
      {R"({"safety":{}})", R"({"safety":{}})"},
      {R"({"safety":{"relockMinutes":null}})", R"({"safety":{"relock_minutes":null}})"},
      {R"({"safety":{"relockMinutes":5}})", R"({"safety":{"relock_minutes":5}})"},
      // An ordinary setting folds null into absent.
      {R"({"appearance":{"textSize":null}})", R"({"appearance":{}})"},
      {R"({"appearance":{"textSize":13}})", R"({"appearance":{"text_size":13.0}})"},
      {R"({"general":{"language":null}})", R"({"general":{}})"},
      // Short arrays: the fields they reach, null elements as null values.
      {R"({"general":["he"]})", R"({"general":{"language":"he"}})"},
      {R"({"general":["he",null,true]})", R"({"general":{"language":"he","preview_tabs":true}})"},
      {R"({"safety":[30]})", R"({"safety":{"agent_approval_timeout_secs":30}})"},
      {R"({"safety":[null,null,null,null,null]})", R"({"safety":{"relock_minutes":null}})"},
      {R"([null,{"contrast":-3}])", R"({"appearance":{"contrast":-3}})"},
      // Wire words in, stored words out.
      {R"({"general":{"startOn":{"newQuery":null}}})", R"({"general":{"start_on":"new_query"}})"},
      {R"({"tables":{"nullDisplay":"null","copyNullText":"backslash","timeZone":"utc"}})",
       R"({"tables":{"null_display":"null","time_zone":"utc","copy_null_text":"backslash"}})"},
      {R"({"appearance":{"environmentColors":"tabsOnly","tabContext":"hidden","mode":"dark"}})",
       R"({"appearance":{"mode":"dark","environment_colors":"tabs_only","tab_context":"hidden"}})"},
      // Read as given; ranges are the patch step's.
      {R"({"appearance":{"contrast":-128}})", R"({"appearance":{"contrast":-128}})"},
      {R"({"appearance":{"contrast":127}})", R"({"appearance":{"contrast":127}})"},
      {R"({"connections":{"timeoutSecs":0,"requireSsl":true}})",
       R"({"connections":{"timeout_secs":0,"require_ssl":true}})"},
      {R"({"appearance":{"interfaceFont":"  Mono  "}})", R"({"appearance":{"interface_font":"  Mono  "}})"},
  };
  // The bare name calls the helper above, and c.stored is the expected text of the case.
  for (const auto& c : cases) EXPECT_EQ(stored(c.params), c.stored) << c.params;
}

// Null is refused for the patch itself although a section may be null. Words are matched in their
// wire spelling, so the stored word `last_tabs` fails. The number cases sit just past the edge of
// each width: 128 and -129 for a signed 8-bit value, 256 for an unsigned 8-bit one, 65536 for an
// unsigned 16-bit one. A whole number written as 1.0 is refused too. In the last case the short
// `light` array is reported before the unknown `author` that follows it.
TEST(ParamsSettingsPatch, RefusesWrongShapesKeysWordsAndWidths) {
  expect_cases<SettingsPatchDto>("patchSettings", {
      {"null", "invalid type: null, expected struct SettingsPatchDto"},
      {R"({"theme":"x"})",
       "unknown field `theme`, expected one of `general`, `appearance`, `connections`, `editor`, `tables`, `safety`"},
      {"[null,null,null,null,null,null,null]", "invalid length 7, expected fewer elements in array"},
      {R"({"general":true})", "invalid type: boolean `true`, expected struct GeneralSettingsPatch"},
      {R"({"safety":"x"})", R"(invalid type: string "x", expected struct SafetySettingsPatch)"},
      {R"({"general":["he",null,true,false,1]})", "invalid length 5, expected fewer elements in array"},
      {R"({"editor":[null,null,null,null,null,null,null]})", "invalid length 7, expected fewer elements in array"},
      {R"({"tables":[null,null,null,null,null,null,null,null]})", "invalid length 8, expected fewer elements in array"},
      {R"({"general":{"language":"fr"}})", "unknown variant `fr`, expected `en` or `he`"},
      {R"({"general":{"startOn":"last_tabs"}})",
       "unknown variant `last_tabs`, expected one of `lastTabs`, `connections`, `newQuery`"},
      {R"({"tables":{"timeZone":"UTC"}})", "unknown variant `UTC`, expected one of `mac`, `utc`, `server`"},
      {R"({"tables":{"copyDelimiter":"pipe"}})", "unknown variant `pipe`, expected one of `comma`, `tab`, `semicolon`"},
      {R"({"connections":{"requireSSL":true}})", "unknown field `requireSSL`, expected `timeoutSecs` or `requireSsl`"},
      {R"({"editor":{"tabWidth":2}})",
       "unknown field `tabWidth`, expected one of `tabSize`, `wrap`, `uppercaseKeywords`, `suggest`, "
       "`formatOnSave`, `queryTimeoutSecs`"},
      {R"({"appearance":{"contrast":128}})", "invalid number"},
      {R"({"appearance":{"contrast":-129}})", "invalid number"},
      {R"({"appearance":{"uiZoom":65536}})", "invalid number"},
      {R"({"appearance":{"motionMs":1.0}})", "invalid number"},
      {R"({"editor":{"tabSize":256}})", "invalid number"},
      {R"({"editor":{"queryTimeoutSecs":-1}})", "invalid number"},
      {R"({"appearance":{"textSize":"13"}})", R"(invalid type: string "13", expected f32)"},
      {R"({"editor":{"wrap":1}})", "invalid type: number, expected a boolean"},
      {R"({"appearance":{"customThemes":{}}})", "invalid type: map, expected a sequence"},
      {R"({"appearance":{"customThemes":[{"id":"t","name":"T","light":[],"dark":[],"author":"x"}]}})",
       "invalid length 0, expected struct ThemeTokensDto with 6 elements"},
  });
}

// A theme and its colours can each be given by position or by name. The light colours stop after
// five elements, so no code colours are stored for them, while the dark ones carry all six fields
// and typeName becomes type_name.
TEST(ParamsSettingsPatch, CustomThemesKeepTheirColoursInTheStoredForm) {
  // An empty list is a value of its own and is stored as [], not dropped like an absent one. Line
  // breaks inside the second params text are plain JSON whitespace, whereas the expected text is
  // built from joined pieces because the stored form has none.
  EXPECT_EQ(stored(R"({"appearance":{"customThemes":[]}})"), R"({"appearance":{"custom_themes":[]}})");
  EXPECT_EQ(stored(R"({"appearance":{"customThemes":[["t1","Theme",
                        ["#fff","#eee","#111","#ccc","#07f"],
                        {"surface":"#000","side":"#111","ink":"#eee","line":"#333","accent":"#f80",
                         "code":{"keyword":"k","string":"s","number":"n","literal":"l","typeName":"t"}}]]}})"),
            R"({"appearance":{"custom_themes":[{"id":"t1","name":"Theme",)"
            R"("light":{"surface":"#fff","side":"#eee","ink":"#111","line":"#ccc","accent":"#07f"},)"
            R"("dark":{"surface":"#000","side":"#111","ink":"#eee","line":"#333","accent":"#f80",)"
            R"("code":{"keyword":"k","string":"s","number":"n","literal":"l","type_name":"t"}}}]}})");
  // The unknown key is reported even though light and dark are missing as well. The prefix is
  // spelled out here because the helper returns the full message, unlike the lists given to
  // expect_cases.
  EXPECT_EQ(stored(R"({"appearance":{"customThemes":[{"id":"t","name":"T","author":"me"}]}})"),
            "Bad params for patchSettings: unknown field `author`, expected one of `id`, `name`, `light`, `dark`");
}

// Preferences are compared as structs, without going through a stored text. There are twelve
// fields, so the array of thirteen nulls is one too long. Words must match in case as well:
// `Bottom` is refused.
TEST(ParamsPrefsPatch, FieldsListsAndWords) {
  using testing::read_ok;
  expect_cases<PrefsPatchDto>("patchPrefs", {
      {"{}", "ok"},
      {"[]", "ok"},
      {R"({"panelPlace":"left"})", "unknown variant `left`, expected `bottom` or `right`"},
      {R"({"panelPlace":"Bottom"})", "unknown variant `Bottom`, expected `bottom` or `right`"},
      {R"({"sidebarPanel":"tables"})", "unknown variant `tables`, expected one of `connections`, `saved`, `history`"},
      {R"({"foldedGroups":["a",1]})", "invalid type: number, expected a string"},
      {R"({"sidebarWidth":"wide"})", R"(invalid type: string "wide", expected f32)"},
      {R"({"theme":"x"})",
       "unknown field `theme`, expected one of `sidebarWidth`, `queryEditorH`, `sidebarOpen`, `sidebarPanel`, "
       "`panelPlace`, `panelBottomH`, `panelRightW`, `panelCollapsed`, `foldedGroups`, `expandedEnvs`, "
       "`historyKeepSql`, `welcomeSeen`"},
      {"[null,null,null,null,null,null,null,null,null,null,null,null,null]",
       "invalid length 13, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct PrefsPatchDto"},
  });
  EXPECT_EQ(read_ok<PrefsPatchDto>("{}"), PrefsPatchDto{});
  // Null leaves a field unset here, for a flag and for a list alike, so the result equals an empty
  // patch.
  EXPECT_EQ(read_ok<PrefsPatchDto>(R"({"sidebarOpen":null,"foldedGroups":null})"), PrefsPatchDto{});

  PrefsPatchDto only_open;
  // False is a value and must stay distinct from a field that was not sent.
  only_open.sidebar_open = false;
  EXPECT_EQ(read_ok<PrefsPatchDto>(R"({"sidebarOpen":false})"), only_open);

  PrefsPatchDto emptied;
  // The emplace call creates a list that is present but empty. Without it the field would be
  // absent, and the comparison could not tell "empty the list" from "leave it alone".
  emptied.folded_groups.emplace();
  EXPECT_EQ(read_ok<PrefsPatchDto>(R"({"foldedGroups":[]})"), emptied);

  PrefsPatchDto first_three;
  // The negative width shows that the reader applies no range. The value -12.5 has an exact float
  // form, so comparing with equality is sound.
  first_three.sidebar_width = -12.5f;
  first_three.query_editor_h = 300.f;
  first_three.sidebar_open = true;
  // An array fills the fields from the front, and those it does not reach stay unset.
  EXPECT_EQ(read_ok<PrefsPatchDto>("[-12.5,300,true]"), first_three);

  // The number 1e300 is far above the largest float, yet the read succeeds and the value becomes
  // infinity. The panel word is given in its map form with a null value.
  const auto placed = read_ok<PrefsPatchDto>(R"({"panelPlace":"right","sidebarPanel":{"history":null},"panelRightW":1e300})");
  EXPECT_EQ(placed.panel_place, engine::PanelPlace::Right);
  EXPECT_EQ(placed.sidebar_panel, engine::SidebarPanel::History);
  // Ends the test when the field is empty, because the next line dereferences it.
  ASSERT_TRUE(placed.panel_right_w);
  EXPECT_TRUE(std::isinf(*placed.panel_right_w));
}

}  // namespace
}  // namespace vesk::server::params
