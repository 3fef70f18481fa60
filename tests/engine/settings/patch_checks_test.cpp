/*
 * Checks the functions that judge a patch's values before it is applied: a number's range, the
 * size of a string set, and the texts and themes of the appearance section. Each returns nothing
 * when the value is acceptable and otherwise the finished message, so the tests compare whole
 * sentences, mostly at a limit and one step past it.
 */
#include "engine/settings/patch_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/themes/builtin_themes.h"

namespace vesk::engine {
namespace {

TEST(PatchChecks, RangesNameTheValueInItsShortestForm) {
  // Both limits are inclusive. NaN needs its own case: it compares false with either limit, so a
  // check that only asks "too small or too large" would let it through.
  const float inf = std::numeric_limits<float>::infinity();
  const std::tuple<float, std::optional<std::string>> cases[] = {
      {120.0f, std::nullopt},
      {800.0f, std::nullopt},
      {119.5f, "sidebarWidth must be between 120 and 800, not 119.5"},
      {800.5f, "sidebarWidth must be between 120 and 800, not 800.5"},
      {std::nanf(""), "sidebarWidth must be between 120 and 800, not NaN"},
      {inf, "sidebarWidth must be between 120 and 800, not inf"},
  };
  for (const auto& [value, message] : cases) EXPECT_EQ(check_float_range("sidebarWidth", value, 120, 800), message);
}

TEST(PatchChecks, StringSetsCountEntriesAndCharacters) {
  // 1000 entries pass and the next one is refused. The entries are identical, so duplicates count
  // towards the limit.
  std::vector<std::string_view> thousand(1000, "g");
  EXPECT_EQ(check_string_set_patch("foldedGroups", thousand), std::nullopt);
  thousand.push_back("g");
  EXPECT_EQ(check_string_set_patch("foldedGroups", thousand), "foldedGroups can hold at most 1000 entries");

  const std::string wide = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "é";  // 200 characters, 400 bytes
    return s;
  }();
  EXPECT_EQ(check_string_set_patch("expandedEnvs", std::vector<std::string_view>{wide}), std::nullopt);
  const std::string too_wide = wide + "x";
  EXPECT_EQ(check_string_set_patch("expandedEnvs", std::vector<std::string_view>{too_wide}),
            "expandedEnvs can be at most 200 characters");
  // An absent set means the patch doesn't touch it, which is acceptable.
  EXPECT_EQ(check_string_set_patch("expandedEnvs", std::nullopt), std::nullopt);
}

TEST(PatchChecks, AppearanceTextsAndCustomThemes) {
  SettingsPatchDto patch;
  EXPECT_EQ(check_appearance_patch(patch), std::nullopt);
  patch.appearance.emplace();
  // The message says codeFont although the field is code_font: errors use the camel-case spelling.
  patch.appearance->code_font = std::string(201, 'f');
  EXPECT_EQ(check_appearance_patch(patch), "codeFont can be at most 200 characters");
  // Cleared so that the font's message can't stand in for the theme results below.
  patch.appearance->code_font.reset();

  const ThemeDefinition theme = builtin_themes().front();
  // Fifty copies of one theme pass, so repeated ids are not a reason to refuse here.
  patch.appearance->custom_themes = std::vector<ThemeDefinition>(50, theme);
  EXPECT_EQ(check_appearance_patch(patch), std::nullopt);
  patch.appearance->custom_themes->push_back(theme);
  EXPECT_EQ(check_appearance_patch(patch), "customThemes can hold at most 50 themes");

  patch.appearance->custom_themes = std::vector<ThemeDefinition>{theme};
  patch.appearance->custom_themes->front().id = std::string(201, 'i');
  EXPECT_EQ(check_appearance_patch(patch), "A theme id can be at most 200 characters");
}

}  // namespace
}  // namespace vesk::engine
