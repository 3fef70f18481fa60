/*
 * Checks the contrast rules first on resolved palettes and then on whole themes through
 * validate_theme. Most cases start from a default palette or a built-in theme that passes and
 * spoil one thing, so the message returned can be tied to that change. An empty optional means the
 * check passed.
 */
#include "engine/themes/palette_contrast.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/themes/builtin_themes.h"

namespace vesk::engine {
namespace {

using S = PaletteSlot;

ThemeTokens basalt_light() { return builtin_themes()[0].light; }

// Replaces the light side alone; the dark side stays the built-in one, which passes, so an error
// comes from the tokens given.
ThemeDefinition theme_with_light(ThemeTokens light) {
  ThemeDefinition theme = builtin_themes()[0];
  theme.light = std::move(light);
  return theme;
}

TEST(CheckPaletteContrast, DefaultPalettesPassAndRowsReportTheirPair) {
  EXPECT_EQ(check_palette_contrast(default_dark_palette()), std::nullopt);
  EXPECT_EQ(check_palette_contrast(default_light_palette()), std::nullopt);

  // The light default's hint text passes only as that exact colour: the same
  // ratio from another colour (alpha does not count for contrast) fails.
  ThemePalette light = default_light_palette();
  light[S::faint].a = 0.99f;
  EXPECT_EQ(check_palette_contrast(light), "Hint text needs at least 3:1 contrast (currently 2.96:1)");

  // A later row names both sides.
  ThemePalette dark = default_dark_palette();
  dark[S::tab_strip] = dark[S::ink];
  EXPECT_EQ(check_palette_contrast(dark), "Primary text on Tab strip needs at least 7:1 contrast (currently 1.00:1)");
  // Starts again from the default, so that the punctuation is the one pair at fault and not the
  // tab strip spoiled above.
  dark = default_dark_palette();
  dark[S::json_punct] = dark[S::page];
  EXPECT_EQ(check_palette_contrast(dark),
            "Code punctuation on Editor page needs at least 3:1 contrast (currently 1.00:1)");
}

// A dark grey whose contrast with the dark default palette's ink lies in
// [low, high), found by walking lightness in small steps.
HslColor grey_with_ink_ratio(float low, float high) {
  const HslColor ink = default_dark_palette()[S::ink];
  // Against a light ink the ratio falls as the grey gets lighter. The step has to be this fine
  // because the narrowest window asked for is only 0.0008 wide.
  for (float l = 0.0f; l <= 0.5f; l += 1e-5f) {
    const HslColor grey{0, 0, l, 1};
    const float ratio = contrast_ratio(ink, grey);
    if (ratio >= low && ratio < high) return grey;
  }
  // Marks the test as failed without leaving the function, which still has to return a colour.
  ADD_FAILURE() << "no grey in [" << low << ", " << high << ")";
  return kWhite;
}

// With a minimum of 7 the cut lies at 6.999. The first window, 6.9991 to 6.9999, is above it and
// passes. The second ends at 6.9985 and fails, although two decimals print it as 7.00.
TEST(CheckPaletteContrast, ToleratesOnlyAThousandth) {
  ThemePalette palette = default_dark_palette();
  palette[S::tab_strip] = grey_with_ink_ratio(6.9991f, 6.9999f);
  EXPECT_EQ(check_palette_contrast(palette), std::nullopt);
  // Rounds to the minimum, yet more than 0.001 short of it.
  palette[S::tab_strip] = grey_with_ink_ratio(6.995f, 6.9985f);
  EXPECT_EQ(check_palette_contrast(palette),
            "Primary text on Tab strip needs at least 7:1 contrast (currently 7.00:1)");
}

TEST(ValidateTheme, NameIdThenEachSidesContrast) {
  struct Case {
    const char* label;
    ThemeDefinition theme;
    std::optional<std::string> error;
  };
  // Name and id are both blank here, so the message shows which is checked first.
  ThemeDefinition blank = builtin_themes()[0];
  blank.name = "   ";
  blank.id = "";
  ThemeDefinition no_id = builtin_themes()[0];
  // A plain space and the ideographic space U+3000 count as blank.
  no_id.id = " \u3000";
  std::string sixty;
  // 60 characters in 120 bytes: the limit counts characters, and adding one more letter makes the
  // name too long.
  for (int i = 0; i < 60; ++i) sixty += "\u00e9";
  ThemeDefinition long_ok = builtin_themes()[0];
  long_ok.name = sixty;
  ThemeDefinition too_long = long_ok;
  too_long.name += "e";
  ThemeDefinition padded = builtin_themes()[0];
  // 59 letters and two spaces make 61, so the length is taken before any trimming.
  padded.name = " " + std::string(59, 'a') + " ";
  ThemeTokens faint_ink = basalt_light();
  faint_ink.ink = "#8A97AA";
  ThemeTokens yellow_accent = basalt_light();
  yellow_accent.accent = "#FFD166";
  ThemeTokens bad_colour = basalt_light();
  bad_colour.line = "red";
  ThemeDefinition dark_fails = builtin_themes()[0];
  // Text in the same colour as its surface starts at 1:1. The light side is untouched and passes,
  // so the error is the dark side's.
  dark_fails.dark.ink = dark_fails.dark.surface;

  const std::string name_message = "Use a theme name of 1 to 60 characters";
  const std::vector<Case> cases = {
      {"a blank name comes before a blank id", blank, name_message},
      {"a blank id", no_id, "Theme id is required"},
      {"60 two-byte characters", long_ok, {}},
      {"61 characters", too_long, name_message},
      {"spaces count toward the length", padded, name_message},
      {"faint ink fails at level -2 on the selected field", theme_with_light(faint_ink),
       "Primary text on Selected field needs at least 7:1 contrast (currently 6.47:1)"},
      {"a pale accent meets the page first", theme_with_light(yellow_accent),
       "Accent needs at least 4.5:1 contrast (currently 1.42:1)"},
      {"a colour text", theme_with_light(bad_colour), "Expected #RRGGBB, got red"},
      // The lowered level first raises ink to 7:1 on the page and the sidebar,
      // which still leaves it short on the table header.
      {"the dark side", dark_fails, "Primary text on Table header needs at least 7:1 contrast (currently 6.58:1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(validate_theme(c.theme), c.error);
  }
}

TEST(ValidateTheme, EveryBuiltinThemePassesWithAndWithoutCodeColours) {
  const std::vector<ThemeDefinition> themes = builtin_themes();
  ASSERT_EQ(themes.size(), 6u);
  // Takes a copy of each theme, so the code colours can be removed without touching the list.
  for (ThemeDefinition theme : themes) {
    SCOPED_TRACE(theme.id);
    EXPECT_EQ(validate_theme(theme), std::nullopt);
    // Code colours are optional. Without them the theme must still pass on both sides.
    theme.light.code.reset();
    theme.dark.code.reset();
    EXPECT_EQ(validate_theme(theme), std::nullopt);
  }
}

}  // namespace
}  // namespace vesk::engine
