/*
 * Checks how appearance settings turn into a map of CSS custom properties. A theme id, a mode and
 * the system's dark flag pick one side of one theme, and that side's palette is written out as hex
 * text under sorted names. Two complete maps serve as golden values, and later tests compare
 * results with them or with each other instead of spelling colours out again. The tests near the
 * end cover the preview, which can answer with a map, an error or both at once, and the payload
 * built from the settings an engine holds in memory.
 */
#include "engine/themes/css_variables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/support/engine_fixture.h"
#include "engine/themes/builtin_themes.h"
#include "engine/themes/palette_contrast.h"
#include "engine/themes/theme_payload.h"

namespace vesk::engine {
namespace {

using S = PaletteSlot;

// Builds settings without custom themes, so a test that needs some has to assign them afterwards.
// The contrast level is taken as an int to keep the calls short and is narrowed to the 8-bit field
// here, so values must fit in -128 to 127.
AppearanceSettings appearance(std::string theme, ThemeMode mode, int contrast = 0) {
  AppearanceSettings a;
  a.theme = std::move(theme);
  a.mode = mode;
  a.contrast = static_cast<std::int8_t>(contrast);
  return a;
}

// The light default palette as written: every slot is its default colour text
// except the hint text (and the grip that follows it), made readable.
const CssProperties kBasaltLight = {
      {"--vesk-accent", "#1D4ED8"},
      {"--vesk-accent-active", "#1639A3"},
      {"--vesk-accent-hover", "#1A44C0"},
      {"--vesk-accent-soft", "#E7EEFD"},
      {"--vesk-activity-bar", "#E9EDF2"},
      {"--vesk-backdrop-drawer", "#16243A26"},
      {"--vesk-backdrop-modal", "#16243A33"},
      {"--vesk-code-type", "#7A3FB8"},
      {"--vesk-danger", "#B4232C"},
      {"--vesk-danger-active", "#88181F"},
      {"--vesk-danger-hover", "#9E1D26"},
      {"--vesk-desk", "#EEF1F4"},
      {"--vesk-env-dev-ink", "#1F7A4D"},
      {"--vesk-env-dev-line", "#86C9A5"},
      {"--vesk-env-dev-soft", "#E2F2E9"},
      {"--vesk-env-local-ink", "#4A5A70"},
      {"--vesk-env-local-line", "#A6B2C2"},
      {"--vesk-env-local-soft", "#E6EAF0"},
      {"--vesk-env-prod-ink", "#B4232C"},
      {"--vesk-env-prod-line", "#EC8F93"},
      {"--vesk-env-prod-soft", "#FCE6E6"},
      {"--vesk-env-qa-ink", "#95580A"},
      {"--vesk-env-qa-line", "#E6B566"},
      {"--vesk-env-qa-soft", "#FBEFD8"},
      {"--vesk-faint", "#646E7B"},
      {"--vesk-filter-bar", "#FAFBFC"},
      {"--vesk-hair", "#D9E0E8"},
      {"--vesk-handle-grip-hover", "#646E7B"},
      {"--vesk-handle-hover", "#C5CFDB"},
      {"--vesk-head", "#F4F6F9"},
      {"--vesk-hover", "#EDF2F8"},
      {"--vesk-ink", "#16243A"},
      {"--vesk-json-gutter", "#A6B1C2"},
      {"--vesk-json-key", "#1D4ED8"},
      {"--vesk-json-keyword", "#A21CAF"},
      {"--vesk-json-number", "#B45309"},
      {"--vesk-json-punct", "#7A8699"},
      {"--vesk-json-string", "#0A7A55"},
      {"--vesk-muted", "#5E6E85"},
      {"--vesk-new-ring", "#1D4ED855"},
      {"--vesk-on-accent", "#FFFFFF"},
      {"--vesk-page", "#FFFFFF"},
      {"--vesk-rule", "#E8EDF3"},
      {"--vesk-search-pill", "#E6EBF1"},
      {"--vesk-segment-track", "#E3E8EE"},
      {"--vesk-shadow-26", "#16243A26"},
      {"--vesk-sidebar", "#F1F4F7"},
      {"--vesk-skeleton-base", "#E6EBF1"},
      {"--vesk-skeleton-highlight", "#F6F8FB"},
      {"--vesk-sort-chip", "#EEF1F5"},
      {"--vesk-tab-strip", "#EDF1F5"},
      {"--vesk-toast-check", "#7FD3A4"},
      {"--vesk-window", "#F7F9FB"},
      {"--vesk-zebra", "#F1F4F8"},
};

// The dark side of "vesk", derived from its tokens.
const CssProperties kVeskDark = {
      {"--vesk-accent", "#02CE5F"},
      {"--vesk-accent-active", "#2FD37A"},
      {"--vesk-accent-hover", "#19D16C"},
      {"--vesk-accent-soft", "#0D331E"},
      {"--vesk-activity-bar", "#080908"},
      {"--vesk-backdrop-drawer", "#00000052"},
      {"--vesk-backdrop-modal", "#00000066"},
      {"--vesk-code-type", "#8FB8F0"},
      {"--vesk-danger", "#D13C43"},
      {"--vesk-danger-active", "#B22B33"},
      {"--vesk-danger-hover", "#C3333B"},
      {"--vesk-desk", "#0A0C0B"},
      {"--vesk-env-dev-ink", "#7FA8FF"},
      {"--vesk-env-dev-line", "#2F4A80"},
      {"--vesk-env-dev-soft", "#15213A"},
      {"--vesk-env-local-ink", "#9DB0C9"},
      {"--vesk-env-local-line", "#3E4B5E"},
      {"--vesk-env-local-soft", "#1A222D"},
      {"--vesk-env-prod-ink", "#FF7B80"},
      {"--vesk-env-prod-line", "#8A3A3F"},
      {"--vesk-env-prod-soft", "#2E1517"},
      {"--vesk-env-qa-ink", "#E8A94B"},
      {"--vesk-env-qa-line", "#7A5A21"},
      {"--vesk-env-qa-soft", "#2B2112"},
      {"--vesk-faint", "#939594"},
      {"--vesk-filter-bar", "#0F1110"},
      {"--vesk-hair", "#232825"},
      {"--vesk-handle-grip-hover", "#939594"},
      {"--vesk-handle-hover", "#9FA3A0"},
      {"--vesk-head", "#202221"},
      {"--vesk-hover", "#292B2A"},
      {"--vesk-ink", "#E3E7E4"},
      {"--vesk-json-gutter", "#4A586D"},
      {"--vesk-json-key", "#3FE08A"},
      {"--vesk-json-keyword", "#C9A2EE"},
      {"--vesk-json-number", "#EFA65F"},
      {"--vesk-json-punct", "#8C9AB0"},
      {"--vesk-json-string", "#E2C27C"},
      {"--vesk-muted", "#9FA3A0"},
      {"--vesk-new-ring", "#02CE5F55"},
      {"--vesk-on-accent", "#0B1220"},
      {"--vesk-page", "#191B1A"},
      {"--vesk-rule", "#1A1E1C"},
      {"--vesk-search-pill", "#292B2A"},
      {"--vesk-segment-track", "#232825"},
      {"--vesk-shadow-26", "#00000040"},
      {"--vesk-sidebar", "#0A0C0B"},
      {"--vesk-skeleton-base", "#232825"},
      {"--vesk-skeleton-highlight", "#292B2A"},
      {"--vesk-sort-chip", "#202221"},
      {"--vesk-tab-strip", "#0D0F0E"},
      {"--vesk-toast-check", "#7FD3A4"},
      {"--vesk-window", "#0F1110"},
      {"--vesk-zebra", "#1D1F1E"},
};

// The system flag is set against the mode in both calls: light is asked for on a dark system and
// dark on a light one. A map that followed the system in spite of an explicit mode would fail
// here. A deliberate change to a default colour or to the derivation has to be carried into the
// golden maps.
TEST(CssVariables, BuiltinThemesAsGoldenMaps) {
  EXPECT_EQ(appearance_css_variables(appearance("basalt", ThemeMode::Light), true), kBasaltLight);
  EXPECT_EQ(appearance_css_variables(appearance("vesk", ThemeMode::Dark), false), kVeskDark);
}

TEST(CssVariables, ShapeOfEveryMap) {
  for (const ThemeDefinition& theme : builtin_themes()) {
    for (const ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
      // The two outer levels and the neutral one are run for both sides of each built-in theme, so
      // a new built-in theme is covered without touching this test.
      for (const int contrast : {-2, 0, 2}) {
        const CssProperties vars = appearance_css_variables(appearance(theme.id, mode, contrast), false);
        // A slot added to the palette's output changes this count, and both golden maps need the
        // new entry as well. ASSERT stops at the first wrong size, before the lookup by name
        // further down.
        ASSERT_EQ(vars.size(), 54u);
        for (const auto& [name, value] : vars) {
          ASSERT_TRUE(name.starts_with("--vesk-")) << name;
          const bool alpha = name == "--vesk-new-ring" || name == "--vesk-shadow-26" ||
                             name == "--vesk-backdrop-modal" || name == "--vesk-backdrop-drawer";
          // Opaque slots are written as #RRGGBB, 7 characters, and these four as #RRGGBBAA, 9
          // characters. The alpha digits are expected whatever the theme, mode or contrast level.
          EXPECT_EQ(value.size(), alpha ? 9u : 7u) << name;
        }
        EXPECT_EQ(vars.at("--vesk-handle-grip-hover"), vars.at("--vesk-faint"));
      }
    }
  }
  // Byte order of the names: a name before its longer relatives.
  const CssProperties vars = css_variables(default_light_palette());
  // std::next on the found entry relies on the map being ordered by key. A shorter name sorts
  // before any name it is a prefix of, so the plain accent comes directly before its "-active"
  // variant.
  EXPECT_EQ(std::next(vars.find("--vesk-accent"))->first, "--vesk-accent-active");
}

// Hue runs from 0 to 1 and wraps, so both ends are the same red. At lightness 1 or 0 the hue and
// saturation no longer matter. The 0.2 alpha in the black case leaves no trace in the text:
// hsl_to_hex gives six digits, and the alpha pair appears in css_variables.
TEST(HslToHex, HueOneIsRedAndFullLightnessIsWhite) {
  EXPECT_EQ(hsl_to_hex(HslColor{1.0f, 1.0f, 0.5f, 1}), "#FF0000");
  EXPECT_EQ(hsl_to_hex(HslColor{1.0f, 1.0f, 0.5f, 1}), hsl_to_hex(HslColor{0.0f, 1.0f, 0.5f, 1}));
  EXPECT_EQ(hsl_to_hex(HslColor{0.37f, 0.8f, 1.0f, 1}), "#FFFFFF");
  EXPECT_EQ(hsl_to_hex(HslColor{0.6f, 0.3f, 0.0f, 0.2f}), "#000000");
  ThemePalette palette = default_light_palette();
  // Alpha is scaled to 0..255 and written as two hex digits: 1/3 gives 85, which is 55, and 0.2
  // gives 51, which is 33. A value of 7 is held at 1 and gives FF.
  palette[S::new_ring].a = 1.0f / 3.0f;
  palette[S::shadow_26].a = 0.2f;
  palette[S::backdrop_modal].a = 7.0f;  // clamped
  const CssProperties vars = css_variables(palette);
  EXPECT_EQ(vars.at("--vesk-new-ring"), "#1D4ED855");
  EXPECT_EQ(vars.at("--vesk-shadow-26"), "#16243A33");
  EXPECT_EQ(vars.at("--vesk-backdrop-modal"), "#16243AFF");
}

// The hint text must reach 4.5 against nine backgrounds. They are handled one after another on the
// same colour, so what was gained for one background is the starting point for the next.
TEST(EnsureFaintContrast, RaisesAgainstEachBackgroundInTurn) {
  ThemePalette palette = default_dark_palette();
  palette[S::faint] = kWhite;  // stands out more than muted: becomes muted
  const ThemePalette made = ensure_faint_contrast(palette);
  for (const S bg : {S::page, S::window, S::sidebar, S::head, S::zebra, S::hover, S::tab_strip, S::filter_bar,
                     S::sort_chip}) {
    EXPECT_GE(contrast_ratio(made[S::faint], made[bg]), 4.5f) << palette_slot_name(bg);
  }
  EXPECT_EQ(made[S::handle_grip_hover], made[S::faint]);
  // The expected colour starts from muted, not from the white put in above, and is raised against
  // the page alone. In the default dark palette that one step already satisfies the other eight
  // backgrounds, so they leave the colour as it is.
  EXPECT_EQ(made[S::faint], raise_contrast(palette[S::muted], palette[S::page], 4.5f));

  // Out of reach within 100 steps: the colour reached is kept and the next
  // background goes on from it.
  palette = default_light_palette();
  // A 45% grey is a background that dark text cannot satisfy: by the WCAG formula even pure black
  // reaches only about 4.4 on it. Two of the nine backgrounds get this grey, so the loop meets an
  // impossible one more than once and still has to finish.
  palette[S::page] = palette[S::sidebar] = HslColor{0, 0, 0.45f, 1};
  const ThemePalette stuck = ensure_faint_contrast(palette);
  EXPECT_LT(contrast_ratio(stuck[S::faint], stuck[S::page]), 4.5f);
  // The grip copies the hint text even when the wanted ratio was not reached.
  EXPECT_EQ(stuck[S::handle_grip_hover], stuck[S::faint]);
}

TEST(AppearanceCssVariables, ChoosesTheSideAndTheTheme) {
  const auto vars = [](AppearanceSettings a, bool system_dark) { return appearance_css_variables(a, system_dark); };
  const CssProperties basalt_dark = vars(appearance("basalt", ThemeMode::Dark), false);
  EXPECT_NE(basalt_dark, kBasaltLight);
  // An explicit mode ignores the system flag, and System follows it. An unknown theme id is not an
  // error: it gives basalt, on the side the mode asks for.
  EXPECT_EQ(vars(appearance("basalt", ThemeMode::Light), true), kBasaltLight);
  EXPECT_EQ(vars(appearance("basalt", ThemeMode::System), true), basalt_dark);
  EXPECT_EQ(vars(appearance("basalt", ThemeMode::System), false), kBasaltLight);
  EXPECT_EQ(vars(appearance("no-such-theme", ThemeMode::Dark), false), basalt_dark);

  // "basalt" is always the default palettes, even when a custom theme takes
  // its id; a custom theme with another built-in id wins over the built-in.
  ThemeDefinition custom = builtin_themes()[1];  // paper's colours
  // The settings take a copy of the custom theme, so changing its id later does not reach them.
  // That is why the list is assigned again after each change, and also after the settings are
  // rebuilt, which empties it.
  AppearanceSettings a = appearance("basalt", ThemeMode::Light);
  custom.id = "basalt";
  a.custom_themes = {custom};
  EXPECT_EQ(vars(a, false), kBasaltLight);
  custom.id = "vesk";
  a = appearance("vesk", ThemeMode::Dark);
  a.custom_themes = {custom};
  EXPECT_NE(vars(a, false), kVeskDark);
  // The custom theme carries paper's colours under the id "vesk", so equality with paper shows
  // whose colours were used. The check before it could be passed by any map that differs from
  // vesk's.
  EXPECT_EQ(vars(a, false), vars(appearance("paper", ThemeMode::Dark), false));
  // Unreadable colours fall back to basalt.
  a.custom_themes[0].dark.ink = "ink";
  // The fallback is basalt, not the built-in theme that shares the custom theme's id "vesk".
  EXPECT_EQ(vars(a, false), basalt_dark);

  // The contrast level reaches the map.
  EXPECT_NE(vars(appearance("vesk", ThemeMode::Dark, 2), false), kVeskDark);
  // A level of 9 gives the same map as 2, so levels above the range are held at its upper end.
  EXPECT_EQ(vars(appearance("vesk", ThemeMode::Dark, 9), false), vars(appearance("vesk", ThemeMode::Dark, 2), false));
}

TEST(PreviewTheme, ReportsEveryProblemInItsReply) {
  const AppearanceSettings dark = appearance("basalt", ThemeMode::Dark);
  // Index 5 is the theme "vesk", as the comparison with its golden map confirms. Reordering the
  // built-in list would break the lookups by index in these tests.
  ThemeDefinition theme = builtin_themes()[5];
  ThemePreview preview = preview_theme(dark, theme, false);
  EXPECT_EQ(preview.vars, kVeskDark);
  EXPECT_EQ(preview.error, std::nullopt);

  // A colour that cannot be parsed leaves nothing to show, so there is an error and no map.
  theme.dark.accent = "#12";
  preview = preview_theme(dark, theme, false);
  EXPECT_EQ(preview.vars, std::nullopt);
  EXPECT_EQ(preview.error, "Expected #RRGGBB, got #12");
  // The light side is not looked at when the dark one is shown.
  EXPECT_TRUE(preview_theme(appearance("basalt", ThemeMode::Light), theme, true).vars.has_value());

  theme = builtin_themes()[5];
  // Ink equal to surface parses well but has no contrast at all. The expected text is taken from
  // the contrast check itself, so rewording that message does not break this test.
  theme.dark.ink = theme.dark.surface;
  preview = preview_theme(dark, theme, false);
  EXPECT_EQ(preview.vars, std::nullopt);
  EXPECT_EQ(preview.error, check_palette_contrast(*derive_palette(theme.dark, true)));

  theme = builtin_themes()[5];
  // 61 characters is one past the longest name. The colours are still fine, so the map comes back
  // together with the error, unlike in the two colour failures above.
  theme.name = std::string(61, 'n');
  preview = preview_theme(dark, theme, false);
  EXPECT_EQ(preview.vars, kVeskDark);
  EXPECT_EQ(preview.error, "Use a theme name of 1 to 60 characters");
}

class ThemePayload : public vesk::test::EngineFixture {};

TEST_F(ThemePayload, ReadsTheCachedAppearance) {
  // The settings are changed directly in the engine's memory, and theme_payload has to pick the
  // change up on its next call. The second half replaces just the theme id; the mode stays System,
  // so the flag passed in decides between dark and light.
  engine().settings->value.appearance = appearance("vesk", ThemeMode::System);
  EXPECT_EQ(theme_payload(engine(), true), kVeskDark);
  engine().settings->value.appearance.theme = "basalt";
  EXPECT_EQ(theme_payload(engine(), false), kBasaltLight);
}

}  // namespace
}  // namespace vesk::engine
