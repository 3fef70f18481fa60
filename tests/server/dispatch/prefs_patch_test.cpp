/*
 * Exercises the two steps a preferences patch goes through: check_prefs_patch, which gives the
 * first refusal or nullopt, and prefs_patch_to_json, which writes the fields that are set under
 * their stored keys. Fields left unset are neither checked nor written. Both tests start from an
 * empty patch and set a few members, so each expectation depends on those members alone.
 */
#include "server/dispatch/prefs_patch.h"

#include <gtest/gtest.h>

#include "base/json/writer.h"
#include "engine/connections/ui_prefs.h"

namespace vesk::server {
namespace {

TEST(PrefsPatch, BoundsInOrder) {
  // Each call starts from a fresh patch, so no value carries over between expectations.
  const auto with = [](auto set) {
    params::PrefsPatchDto patch;
    set(patch);
    return check_prefs_patch(patch);
  };
  EXPECT_EQ(with([](auto&) {}), std::nullopt);
  EXPECT_EQ(with([](auto& p) { p.panel_right_w = 80; }), std::nullopt);  // 80 here, not the layout's 120
  // The value is printed with its fraction here, while 1000 below appears without a decimal point.
  EXPECT_EQ(with([](auto& p) { p.sidebar_width = 119.5f; }), "sidebarWidth must be between 120 and 800, not 119.5");
  // Both values are out of range, and the height is assigned first. The answer names the width, so
  // the order of the checks decides, not the order of assignment.
  EXPECT_EQ(with([](auto& p) {
              p.query_editor_h = 5000;
              p.sidebar_width = 1000;
            }),
            "sidebarWidth must be between 120 and 800, not 1000");
  EXPECT_EQ(with([](auto& p) { p.panel_right_w = 79; }), "panelRightW must be between 80 and 2000, not 79");
  // The entry count of one list is refused before the text length in the other: 1001 groups win
  // over a name of 201 characters.
  EXPECT_EQ(with([](auto& p) {
              p.folded_groups = std::vector<params::Text>(1001, "g");
              p.expanded_envs = std::vector<params::Text>{std::string(201, 'e')};
            }),
            "foldedGroups can hold at most 1000 entries");
  EXPECT_EQ(with([](auto& p) { p.expanded_envs = std::vector<params::Text>{std::string(201, 'e')}; }),
            "expandedEnvs can be at most 200 characters");
}

TEST(PrefsPatch, StoredKeysInTheDocumentsOrder) {
  params::PrefsPatchDto patch;
  EXPECT_EQ(base::json::to_string(base::json::Value(prefs_patch_to_json(patch))), "{}");
  patch.panel_place = engine::PanelPlace::Right;
  patch.sidebar_open = false;
  // A false flag is still written, because what counts is whether the field is set and not whether
  // it is true.
  EXPECT_EQ(base::json::to_string(base::json::Value(prefs_patch_to_json(patch))),
            R"({"sidebar_open":false,"panel_place":"Right"})");
  patch.welcome_seen = true;
  patch.folded_groups = std::vector<params::Text>{"b", "a"};
  // The width is set after the other fields but comes first in the output, while the groups keep
  // their given order "b", "a".
  patch.sidebar_width = 240.5f;
  patch.sidebar_panel = engine::SidebarPanel::History;
  EXPECT_EQ(base::json::to_string(base::json::Value(prefs_patch_to_json(patch))),
            R"({"sidebar_width":240.5,"sidebar_open":false,"sidebar_panel":"History","panel_place":"Right",)"
            R"("folded_groups":["b","a"],"welcome_seen":true})");
}

}  // namespace
}  // namespace vesk::server
