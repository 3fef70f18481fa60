/*
 * Covers changes to the stored ui.prefs document, made by general JSON patches, by panel layout
 * patches and by the list of recent tables. A patch is checked first and then merged into the
 * stored text, so members the engine does not know survive. Tests look at the raw row as well as
 * the returned record, since a refusal must leave that row untouched. Some also count pushes,
 * because a change that alters nothing, or just the panel layout, sends none.
 */
#include "engine/connections/prefs_changes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json/parse.h"
#include "engine/state/shell_state.h"
#include "engine/store/ui_state.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

namespace json = base::json;

class PrefsChanges : public test::EngineFixture {
 protected:
  void put_text(std::string_view text) {
    StoreLock held = store_->lock();
    ASSERT_TRUE(ui_state_put(held, "ui.prefs", text));
  }
  // The raw text of the row, which shows member order and unknown members that the parsed record
  // would hide.
  std::string stored() { return raw_->scalar("SELECT coalesce(value, '') FROM ui_state WHERE key = 'ui.prefs'"); }
  bool has_row() { return raw_->scalar("SELECT count(*) FROM ui_state WHERE key = 'ui.prefs'") == "1"; }
  // Meant for literals that are known to parse: the result is dereferenced without a check.
  static json::Value parse(std::string_view text) { return *json::parse(text); }
  // The number of "prefs" pushes since the last call.
  int pushed() {
    int count = 0;
    while (auto push = pushes_.try_recv()) count += std::holds_alternative<PrefsPush>(**push) ? 1 : 0;
    return count;
  }

  base::BroadcastReceiver<EnginePush> subscribe() { return engine_->shell->push.subscribe(); }
  // Starts on a channel whose sender is already gone. A test that counts pushes replaces it with
  // subscribe at the point where counting should begin.
  base::BroadcastReceiver<EnginePush> pushes_ = base::broadcast_channel<EnginePush>(1).second;
};

TEST_F(PrefsChanges, RefusedPatchesChangeNothing) {
  put_text(R"({"sidebar_width":300,"mine":1})");
  const std::string before = stored();
  // Names are matched by case, so right is not Right. The message escapes the offending text as
  // JSON does, and for groups it gives the path: g1 is valid, so g2 is the one named.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"panel_place":1})", "panel_place must be a string"},
      {R"({"panel_place":"right"})", R"(panel_place: unknown value "right", expected Bottom or Right)"},
      {R"({"sidebar_panel":"saved"})",
       R"(sidebar_panel: unknown value "saved", expected Connections, Saved or History)"},
      {R"({"sidebar_panel":"a\"b\nc"})",
       R"(sidebar_panel: unknown value "a\"b\nc", expected Connections, Saved or History)"},
      {R"({"groups":{"g1":{"color":"Blue"},"g2":{"color":"Teal"}}})",
       R"(groups.g2.color: unknown value "Teal", expected one of Blue, Green, Amber, Purple, Pink, Slate)"},
      {R"({"groups":{"g1":{"color":3}}})", "groups.g1.color must be a string"},
      {"[1]", "A patch is a JSON object"},
  };
  for (const auto& [patch, message] : cases) {
    SCOPED_TRACE(patch);
    const auto result = patch_ui_prefs(*store_, parse(patch));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), message);
  }
  // Passes the checks but not the record's reading: nothing written either.
  const auto unreadable = apply_prefs_patch(engine_, parse(R"({"sidebar_width":"wide"})"));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, core::ErrorKind::Other);
  EXPECT_FALSE(unreadable.error().message.empty());
  EXPECT_EQ(stored(), before);
}

TEST_F(PrefsChanges, APatchMergesKeepsUnknownMembersAndPublishes) {
  put_text(R"({"mine":{"a":1},"groups":{"g1":{"name":"Work","color":"Blue","favorite":true}}})");
  pushes_ = subscribe();
  const auto result =
      apply_prefs_patch(engine_, parse(R"({"sidebar_width":300,"groups":{"g1":{"color":null}}})"));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->prefs.sidebar_width, 300.0f);
  ASSERT_EQ(result->prefs.groups.count("g1"), 1u);
  // A null color clears that member alone; Work and the favorite mark come from the stored group.
  EXPECT_EQ(result->prefs.groups.at("g1"), (GroupMeta{"Work", std::nullopt, true}));
  EXPECT_EQ(stored(), R"({"mine":{"a":1},"groups":{"g1":{"name":"Work","color":null,"favorite":true}},)"
                      R"("sidebar_width":300})");
  EXPECT_EQ(pushed(), 1);
  EXPECT_EQ(cached_ui_prefs(engine_).rev, result->rev);
}

TEST_F(PrefsChanges, NamingTheSidebarEndsTheStartUpReveal) {
  put_text(R"({"sidebar_panel":"History","sidebar_open":false})");
  {
    std::lock_guard guard(engine_->shell->mutex);
    engine_->shell->reveal_connections = true;
  }
  // This patch names neither the sidebar's panel nor its open state, so the start-up reveal still
  // covers the stored History and false.
  auto other = apply_prefs_patch(engine_, parse(R"({"sidebar_width":250})"));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->prefs.sidebar_panel, SidebarPanel::Connections);
  EXPECT_TRUE(other->prefs.sidebar_open);

  auto named = apply_prefs_patch(engine_, parse(R"({"sidebar_open":false})"));
  ASSERT_TRUE(named);
  // Naming sidebar_open ends the reveal as a whole, so the stored History shows again although the
  // patch did not mention the panel.
  EXPECT_EQ(named->prefs.sidebar_panel, SidebarPanel::History);
  EXPECT_FALSE(named->prefs.sidebar_open);
}

TEST_F(PrefsChanges, PanelSizesAreCheckedThenClamped) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::optional<float> high, wide;
    const char* failure;  // null: passes
    float stored_high, stored_wide;
  };
  // Height is checked before width, so infinity is reported and not the -1. Negative zero and NaN
  // are not above zero either. Passing values are clamped, from 50 to 80 and 100 to 120 at the low
  // end, and from 5000 to 2000 at the high end.
  const Case cases[] = {
      {0.0f, std::nullopt, "panel_bottom_h must be a positive number", 0, 0},
      {-0.0f, 100.0f, "panel_bottom_h must be a positive number", 0, 0},
      {inf, -1.0f, "panel_bottom_h must be a positive number", 0, 0},
      {std::nanf(""), std::nullopt, "panel_bottom_h must be a positive number", 0, 0},
      {300.0f, -1.0f, "panel_right_w must be a positive number", 0, 0},
      // The passing ones last: the refusals above must find no row at all.
      {50.0f, 100.0f, nullptr, 80, 120},
      {5000.0f, 5000.0f, nullptr, 2000, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure ? c.failure : "passes");
    const auto result = set_panel_layout(engine_, PanelPatch{std::nullopt, c.high, c.wide, std::nullopt});
    if (c.failure) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.failure);
      EXPECT_FALSE(has_row());
      continue;
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(result->panel_bottom_h, c.stored_high);
    EXPECT_EQ(result->panel_right_w, c.stored_wide);
  }
}

TEST_F(PrefsChanges, PanelLayoutOnAnEmptyStoreWritesOnlyItsMemberAndPublishesNothing) {
  pushes_ = subscribe();
  const auto result = set_panel_layout(engine_, PanelPatch{std::nullopt, std::nullopt, std::nullopt, false});
  ASSERT_TRUE(result);
  // The returned layout fills the missing members with defaults, but these are not written to the
  // row.
  EXPECT_EQ(*result, (PanelLayout{PanelPlace::Bottom, 300, 440, false}));
  EXPECT_EQ(stored(), R"({"panel_collapsed":false})");
  EXPECT_EQ(pushed(), 0);
}

TEST_F(PrefsChanges, RecentTablesMoveToTheFrontAndKeepTwelve) {
  pushes_ = subscribe();
  remember_recent_table(engine_, "c1", "public", "t0");
  remember_recent_table(engine_, "c1", "public", "t0");
  EXPECT_EQ(pushed(), 1);  // the repeat changes nothing and sends nothing
  // t1 to t12 push t0 out, since 13 tables are one too many. t5 then moves to the front, giving
  // t5, t12, t11 and on down to t1.
  for (int i = 1; i <= 12; ++i) remember_recent_table(engine_, "c1", "public", "t" + std::to_string(i));
  remember_recent_table(engine_, "c1", "public", "t5");
  const auto recent = load_ui_prefs(*store_).recent_tables;
  ASSERT_EQ(recent.size(), 12u);
  EXPECT_EQ(recent.front(), (RecentTable{"c1", "public", "t5"}));
  EXPECT_EQ(recent[1], (RecentTable{"c1", "public", "t12"}));
  EXPECT_EQ(recent.back(), (RecentTable{"c1", "public", "t1"}));  // t0 dropped, t5 not repeated
}

}  // namespace
}  // namespace vesk::engine
