/*
 * Checks the JSON text that settings_patch_to_json makes from a SettingsPatchDto with some or all
 * of its sections filled. The tests emplace sections and fields, pass the patch through the
 * written helper and compare the whole string, so member order, left-out members and number
 * spelling all count. A section or field that was not set is missing from the text, while a
 * section that was set but left bare appears as an empty object.
 */
#include "engine/store/settings_patch.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/json/parse.h"
#include "base/json/writer.h"

namespace vesk::engine {
namespace {

// Runs the patch conversion and then the general JSON writer, so an expectation breaks if either
// step changes its output.
std::string written(const SettingsPatchDto& patch) { return base::json::to_string(settings_patch_to_json(patch)); }

TEST(SettingsPatch, SectionsAndFieldsAsGiven) {
  SettingsPatchDto empty;
  EXPECT_EQ(written(empty), "{}");

  SettingsPatchDto start;
  start.general.emplace().start_on = StartOn::NewQuery;
  EXPECT_EQ(written(start), R"({"general":{"start_on":"new_query"}})");

  SettingsPatchDto bare;
  // The section exists but none of its fields is set. It still has to show as {}, unlike the patch
  // above that has no sections at all.
  bare.appearance.emplace();
  EXPECT_EQ(written(bare), R"({"appearance":{}})");

  SettingsPatchDto timeout;
  // The reference points into the optional section, so later changes through it show up in timeout
  // at the next written call.
  auto& editor = timeout.editor.emplace();
  EXPECT_EQ(written(timeout), R"({"editor":{}})");
  // This field is an optional inside an optional and has three states: outer empty leaves the
  // member out, outer set with the inner empty writes null, and both set writes the number. The
  // plain emplace here makes the middle state.
  editor.query_timeout_secs.emplace();
  EXPECT_EQ(written(timeout), R"({"editor":{"query_timeout_secs":null}})");
  editor.query_timeout_secs = std::optional<std::uint32_t>(30);
  EXPECT_EQ(written(timeout), R"({"editor":{"query_timeout_secs":30}})");
}

// A whole float keeps its fraction, so 14.0f gives 14.0, while the integer ui_zoom gives 110. The
// digits are the short ones for a float: 0.1f gives 0.1, not the longer tail it would show if
// printed as a double. NaN has no JSON number, so the member stays with null.
TEST(SettingsPatch, FloatsKeepAFractionAndNonFiniteIsNull) {
  struct Case {
    float text_size;
    const char* expected;
  };
  const Case cases[] = {
      {13.5f, R"({"appearance":{"text_size":13.5,"ui_zoom":110}})"},
      {14.0f, R"({"appearance":{"text_size":14.0,"ui_zoom":110}})"},
      {0.1f, R"({"appearance":{"text_size":0.1,"ui_zoom":110}})"},
      {NAN, R"({"appearance":{"text_size":null,"ui_zoom":110}})"},
  };
  for (const auto& c : cases) {
    SettingsPatchDto patch;
    auto& appearance = patch.appearance.emplace();
    appearance.text_size = c.text_size;
    appearance.ui_zoom = 110;
    EXPECT_EQ(written(patch), c.expected);
  }
}

TEST(SettingsPatch, EveryFieldInItsFixedOrderWithStoredTexts) {
  SettingsPatchDto patch;
  // Filled in reverse section order: the output order is fixed regardless.
  auto& s = patch.safety.emplace();
  // False is a set value and is written as such; a test for truth instead of presence would lose
  // this field.
  s.show_agent_query_review = false;
  s.agent_approval_timeout_secs = 120;
  s.confirm_drop_truncate = true;
  s.ask_before_write_without_where = true;
  // Set on the outside with no minutes inside, which is written as "relock_minutes":null.
  s.relock_minutes.emplace();
  s.confirm_before_editing = false;
  s.open_prod_read_only = true;
  auto& t = patch.tables.emplace();
  t.export_bom = true;
  t.copy_null_text = CopyNullText::Backslash;
  t.copy_delimiter = CopyDelimiter::Semicolon;
  t.time_zone = TimeZoneDisplay::Utc;
  t.date_format = DateFormat::Relative;
  t.null_display = NullDisplay::Symbol;
  t.page_size = 500;
  auto& e = patch.editor.emplace();
  // Zero has to stay apart from both null and a missing member, so the text holds 0.
  e.query_timeout_secs = std::optional<std::uint32_t>(0);
  e.format_on_save = false;
  e.suggest = true;
  e.uppercase_keywords = true;
  e.wrap = false;
  e.tab_size = 4;
  auto& c = patch.connections.emplace();
  c.require_ssl = true;
  c.timeout_secs = 15;
  auto& a = patch.appearance.emplace();
  a.code_font = "JetBrains Mono";
  // The quotes inside the font name must come out escaped in the JSON.
  a.interface_font = "Inter \"UI\"";
  a.tab_context = TabContext::Hidden;
  a.environment_colors = EnvironmentColors::TabsOnly;
  a.contrast = -3;
  a.motion_ms = 150;
  a.ui_zoom = 90;
  a.editor_text_size = std::optional<float>(12.0f);
  a.text_size = 13.0f;
  a.density = Density::Compact;
  // The first token set is written as light and the second as dark. The dark one has no code
  // tokens, and its object then has no code member at all, rather than a null one.
  a.custom_themes = std::vector<ThemeDefinition>{
      {"t1", "Dusk", ThemeTokens{"#000", "#111", "#eee", "#333", "#f80", CodeTokens{"#f00", "#0f0", "#00f", "#ff0", "#0ff"}},
       ThemeTokens{"#fff", "#eee", "#111", "#ccc", "#08f", std::nullopt}}};
  a.theme = "t1";
  a.mode = ThemeMode::Dark;
  auto& g = patch.general.emplace();
  g.automatic_update_checks = false;
  g.preview_tabs = true;
  g.start_on = StartOn::LastTabs;
  g.language = Language::He;

  EXPECT_EQ(written(patch),
            R"({"general":{"language":"he","start_on":"last_tabs","preview_tabs":true,"automatic_update_checks":false},)"
            R"("appearance":{"mode":"dark","theme":"t1","custom_themes":[{"id":"t1","name":"Dusk",)"
            R"("light":{"surface":"#000","side":"#111","ink":"#eee","line":"#333","accent":"#f80",)"
            R"("code":{"keyword":"#f00","string":"#0f0","number":"#00f","literal":"#ff0","type_name":"#0ff"}},)"
            R"("dark":{"surface":"#fff","side":"#eee","ink":"#111","line":"#ccc","accent":"#08f"}}],)"
            R"("density":"compact","text_size":13.0,"editor_text_size":12.0,"ui_zoom":90,"motion_ms":150,)"
            R"("contrast":-3,"environment_colors":"tabs_only","tab_context":"hidden",)"
            R"("interface_font":"Inter \"UI\"","code_font":"JetBrains Mono"},)"
            R"("connections":{"timeout_secs":15,"require_ssl":true},)"
            R"("editor":{"tab_size":4,"wrap":false,"uppercase_keywords":true,"suggest":true,"format_on_save":false,)"
            R"("query_timeout_secs":0},)"
            R"("tables":{"page_size":500,"null_display":"symbol","date_format":"relative","time_zone":"utc",)"
            R"("copy_delimiter":"semicolon","copy_null_text":"backslash","export_bom":true},)"
            R"("safety":{"open_prod_read_only":true,"confirm_before_editing":false,"relock_minutes":null,)"
            R"("ask_before_write_without_where":true,"confirm_drop_truncate":true,"agent_approval_timeout_secs":120,)"
            R"("show_agent_query_review":false}})");
}

}  // namespace
}  // namespace vesk::engine
