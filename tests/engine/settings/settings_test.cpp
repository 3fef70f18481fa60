/*
 * Checks how a stored settings text becomes a Settings value, first through read_settings_text and
 * then through load_settings on a store. The text reader reports why a document can't be read,
 * while load_settings turns a missing or unreadable document into the defaults. Reading checks
 * types but not the limits a patch has to respect, so values outside them come back as stored.
 */
#include "engine/settings/settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/json/parse.h"
#include "engine/store/ui_state.h"
#include "engine/support/store_fixture.h"

namespace vesk::engine {
namespace {

// Starts from the defaults and applies one change, so an expected value names just the members
// that differ.
Settings with(const std::function<void(Settings&)>& change) {
  Settings s;
  change(s);
  return s;
}

// The safety defaults depend on whether the document has a "safety" section. Settings{} carries
// show_agent_query_review as false, while a section that leaves the flag out reads it as true, as
// a plain SafetySettings{} has it. Cases with such a section start from this value.
SafetySettings stored_safety() { return SafetySettings{}; }

TEST(SettingsRead, StoredTextsReadAsTheirSettings) {
  struct Case {
    const char* text;
    Settings expected;
  };
  // Unknown members are skipped, and an unknown name such as "pipe" leaves the default in place.
  // "Last_Tabs" with capitals isn't recognised either, so reopen_tabs false decides and gives
  // Connections, while a recognised start_on wins over reopen_tabs. Numbers need only fit their
  // type: ui_zoom 300 and tab_size 3 are kept, -128 is the lowest i8 and 4294967295 the highest
  // u32. A theme side may be an array of six, with null for the code colours, or an object that
  // omits them.
  const Case cases[] = {
      {"{}", Settings{}},
      {" {\"unknown\": [1, 2], \"general\": {\"other\": 1}} ", Settings{}},
      {R"({"safety": {}})", with([](Settings& s) { s.safety = stored_safety(); })},
      {R"({"safety": {"relock_minutes": null}})", with([](Settings& s) {
         s.safety = stored_safety();
         s.safety.relock_minutes.reset();
       })},
      {R"({"general": {"reopen_tabs": false}})",
       with([](Settings& s) { s.general.start_on = StartOn::Connections; })},
      {R"({"general": {"reopen_tabs": false, "start_on": "new_query"}})",
       with([](Settings& s) { s.general.start_on = StartOn::NewQuery; })},
      {R"({"general": {"start_on": "Last_Tabs", "reopen_tabs": false}})",
       with([](Settings& s) { s.general.start_on = StartOn::Connections; })},
      {R"({"general": {"language": "he", "last_connection_id": "c1"}})", with([](Settings& s) {
         s.general.language = Language::He;
         s.general.last_connection_id = "c1";
       })},
      {R"({"general": {"last_connection_id": null}})", Settings{}},
      {R"({"appearance": {"ui_zoom": 300, "contrast": -128, "text_size": 10.5, "editor_text_size": 14,
           "custom_themes": [{"id": "t", "name": "T", "light": ["a", "b", "c", "d", "e", null],
                              "dark": {"surface": "A", "side": "B", "ink": "C", "line": "D", "accent": "E"}}]}, "editor": {"tab_size": 3, "query_timeout_secs": 0}})",
       with([](Settings& s) {
         s.appearance.ui_zoom = 300;
         s.appearance.contrast = -128;
         s.appearance.text_size = 10.5f;
         s.appearance.editor_text_size = 14.0f;
         s.appearance.custom_themes = {ThemeDefinition{"t", "T", ThemeTokens{"a", "b", "c", "d", "e", std::nullopt},
                                                       ThemeTokens{"A", "B", "C", "D", "E", std::nullopt}}};
         s.editor.tab_size = 3;
         s.editor.query_timeout_secs = 0;
       })},
      {R"({"tables": {"copy_delimiter": "pipe", "null_display": "blank", "time_zone": "utc"}})",
       with([](Settings& s) {
         s.tables.null_display = NullDisplay::Blank;
         s.tables.time_zone = TimeZoneDisplay::Utc;
       })},
      {R"({"connections": {"timeout_secs": 4294967295, "require_ssl": true}})", with([](Settings& s) {
         s.connections.timeout_secs = 4294967295u;
         s.connections.require_ssl = true;
       })},
  };
  for (const auto& c : cases) {
    auto read = read_settings_text(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

TEST(SettingsRead, ABadMemberFailsTheWholeDocumentWithTheReadersMessage) {
  struct Case {
    const char* text;
    const char* message;  // empty: only that it fails
  };
  // A number of the wrong kind is an "invalid type", while one that doesn't fit is an "invalid
  // value": 70000 is above 65535 for u16, and 128 is above 127 for i8. Null is refused for
  // language, although last_connection_id accepts it. A repeated member is refused too, where a
  // reader that took the last one would hide the first.
  const Case cases[] = {
      {R"({"appearance": {"ui_zoom": "100"}})", "invalid type: string \"100\", expected u16"},
      {R"({"appearance": {"ui_zoom": 70000}})", "invalid value: integer `70000`, expected u16"},
      {R"({"editor": {"tab_size": 2.5}})", "invalid type: floating point `2.5`, expected u8"},
      {R"({"general": {"language": null}})", "invalid type: null, expected a string"},
      {R"({"general": 1})", "invalid type: integer `1`, expected struct GeneralSettingsFile"},
      {R"({"safety": {"confirm_drop_truncate": 1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"appearance": {"contrast": 128}})", "invalid value: integer `128`, expected i8"},
      {R"({"safety": {"agent_approval_timeout_secs": null}})", "invalid type: null, expected u32"},
      {R"({"appearance": {"custom_themes": {}}})", "invalid type: map, expected a sequence"},
      {R"({"appearance": {"custom_themes": [{"id": "t"}]}})", "missing field `name`"},
      {R"({"general": {"language": "en", "language": "he"}})", "duplicate field `language`"},
      {R"({"editor": {}, "editor": {}})", ""},
      {"{} {}", ""},
      {"not json", ""},
      {"[]", ""},
  };
  for (const auto& c : cases) {
    auto read = read_settings_text(c.text);
    ASSERT_FALSE(read) << c.text;
    // The last four cases pin the failure but leave the wording of the message open.
    if (*c.message) {
      EXPECT_EQ(read.error(), c.message) << c.text;
    }
  }
}

class LoadSettingsTest : public test::StoreFixture {
 protected:
  // Stores the text unchecked, which lets a test plant a document that can't be read.
  void put_text(std::string_view text) {
    StoreLock held = store_->lock();
    ASSERT_TRUE(ui_state_put(held, "ui.settings", text));
  }
};

TEST_F(LoadSettingsTest, MissingOrUnreadableDocumentsReadAsTheDefaults) {
  // Nothing has been stored yet, so this is the case of a missing row.
  const Settings none = load_settings(*store_);
  EXPECT_EQ(none, Settings{});
  EXPECT_FALSE(none.safety.show_agent_query_review);
  EXPECT_EQ(none.appearance.theme, "vesk");

  // One bad ui_zoom discards the valid density and page_size along with it. The result is the
  // plain defaults and not a partly read document.
  put_text(R"({"appearance": {"density": "compact", "ui_zoom": "big"}, "tables": {"page_size": 500}})");
  EXPECT_EQ(load_settings(*store_), Settings{});

  // The same document without the bad member shows that the two other values were readable.
  put_text(R"({"appearance": {"density": "compact"}, "tables": {"page_size": 500}})");
  const Settings read = load_settings(*store_);
  EXPECT_EQ(read.appearance.density, Density::Compact);
  EXPECT_EQ(read.tables.page_size, 500u);
}

}  // namespace
}  // namespace vesk::engine
