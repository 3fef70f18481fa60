/*
 * Checks how the settings of the structure view are brought into a normal form, stored under
 * ui.structure_view and loaded again. The pure function is tested first; the engine tests then
 * plant raw JSON or save a view and expect the same form from both. A document that cannot be read
 * gives the default view, not an error. The last test reads two other stored documents, ui.prefs
 * and ui.settings.
 */
#include "engine/layout/structure_view.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/store/ui_state.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

class StructureViewTest : public test::EngineFixture {
 protected:
  // Goes around save_structure_view, so text that saving would not write can reach the loader.
  void put(std::string_view key, std::string_view text) {
    StoreLock held = store_->lock();
    ASSERT_TRUE(ui_state_put(held, key, text));
  }
  std::string stored() { return raw_->scalar("SELECT value FROM ui_state WHERE key = 'ui.structure_view'"); }
};

TEST(StructureViewNormalForm, KeysAreCheckedAndWidthsClampedRoundedAndReplacedInPlace) {
  StructureView view;
  // Repeats and unknown names are dropped. For type, which is in both lists, hiding wins over
  // pinning, while name cannot be hidden and so stays pinned.
  view.pinned = {"name", "type", "name", "bogus"};
  view.hidden = {"type", "name", "type"};
  // A key is a column name or a known section with an index from 0 to 15, written in digits alone;
  // keys.007 passes and keeps its spelling. The first name width becomes 64, and the later 300.5
  // replaces it in the same place as 301. A NaN width is skipped.
  view.widths = {{"name", 10}, {"indexes.15", 100.5f}, {"indexes.16", 200}, {"indexes.", 200},
                 {"indexes.+1", 200}, {"indexes.-1", 200}, {"foo.1", 200}, {"pinned", 200},
                 {"keys.007", -3}, {"columns.0", 1000}, {"name", 300.5f}, {"type", std::nanf("")}};
  const StructureView normal = normalise_structure_view(view);
  EXPECT_EQ(normal.hidden, (std::vector<std::string>{"type"}));
  EXPECT_EQ(normal.pinned, (std::vector<std::string>{"name"}));
  EXPECT_EQ(normal.widths,
            (std::vector<StructureWidth>{{"name", 301}, {"indexes.15", 101}, {"keys.007", 64}, {"columns.0", 640}}));
}

TEST(StructureViewNormalForm, ASixtyFifthKeyIsDroppedButAKeptKeyStillChanges) {
  StructureView view;
  // These 64 entries name only 16 distinct keys, so repeats must not use up the limit of 64.
  for (int i = 0; i < 64; ++i) view.widths.push_back({"columns." + std::to_string(i % 16), 100});
  for (std::string section : {"keys", "indexes", "triggers", "constraints"}) {
    for (int i = 0; i < 16; ++i) view.widths.push_back({section + "." + std::to_string(i), 100});
  }
  view.widths.push_back({"relationships.0", 100});
  view.widths.push_back({"keys.3", 200});
  const StructureView normal = normalise_structure_view(view);
  ASSERT_EQ(normal.widths.size(), 64u);
  // Columns, keys, indexes and triggers fill the 64 places with 16 each, so the constraints and
  // relationships keys find no room.
  EXPECT_EQ(normal.widths.back().key, "triggers.15");
  // The list is full by now, but keys.3 already has a place, index 19, and can still take a new
  // width.
  EXPECT_EQ(normal.widths[16 + 3], (StructureWidth{"keys.3", 200}));
}

TEST_F(StructureViewTest, StoredValuesLoadNormalisedAndUnreadableOnesAsTheDefault) {
  struct Case {
    const char* text;
    StructureView expected;
  };
  // Objects and positional arrays are both accepted, even mixed within one widths list, and an
  // unknown key is ignored. A missing pinned list comes out as name. A repeated key, an entry
  // without its width or a value of the wrong type rejects the whole document.
  const Case cases[] = {
      {R"({"hidden":["key"]})", StructureView{{"name"}, {"key"}, {}}},
      {R"({"pinned":["type"],"widths":[{"key":"name","width":99.6},["type",70]],"x":1})",
       StructureView{{"type"}, {}, {{"name", 100}, {"type", 70}}}},
      {R"([["key"],[],[]])", StructureView{{"key"}, {}, {}}},
      {"not json", StructureView{}},
      {R"({"hidden":["key"],"hidden":[]})", StructureView{}},
      {R"({"widths":[{"key":"name"}]})", StructureView{}},
      {R"({"pinned":"name"})", StructureView{}},
  };
  EXPECT_EQ(load_structure_view(engine()), StructureView{});
  for (const auto& c : cases) {
    put("ui.structure_view", c.text);
    EXPECT_EQ(load_structure_view(engine()), c.expected) << c.text;
  }
}

TEST_F(StructureViewTest, SavingStoresTheNormalFormExactly) {
  StructureView view;
  view.pinned = {"name", "key"};
  // name is not allowed among the hidden columns, so only default is stored.
  view.hidden = {"default", "name"};
  view.widths = {{"name", 220.4f}, {"type", 180}};
  auto saved = save_structure_view(engine(), view);
  ASSERT_TRUE(saved);
  EXPECT_EQ(stored(),
            R"({"pinned":["name","key"],"hidden":["default"],"widths":[{"key":"name","width":220.0},{"key":"type","width":180.0}]})");
  // Saving returns the normal form, not the view passed in, so it can be compared with what loads.
  EXPECT_EQ(load_structure_view(engine()), *saved);
}

TEST_F(StructureViewTest, PanelPrefsAndCopySettingsReadTheStoredDocuments) {
  EXPECT_EQ(get_ui_prefs(engine()), PanelPrefs{});
  put("ui.prefs", "not json");
  EXPECT_EQ(get_ui_prefs(engine()), PanelPrefs{});
  EXPECT_EQ(panel_place_wire_word(PanelPlace::Right), "right");
  EXPECT_EQ(panel_place_wire_word(PanelPlace::Bottom), "bottom");

  // Reading once before the write gives the cache a chance to hold the defaults, which the next
  // read must not return.
  EXPECT_EQ(get_copy_settings(engine()), CopySettings{});
  // Written behind the cache's back, as another process would.
  put("ui.settings", R"({"tables":{"copy_delimiter":"tab","copy_null_text":"backslash","null_display":"symbol"}})");
  EXPECT_EQ(get_copy_settings(engine()),
            (CopySettings{CopyDelimiter::Tab, CopyNullText::Backslash, NullDisplay::Symbol}));
}

}  // namespace
}  // namespace vesk::engine
