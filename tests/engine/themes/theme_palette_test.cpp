/*
 * Pins the colour code behind the palettes: parsing, the default tables, mixing and contrast,
 * deriving a palette from theme tokens, and the contrast levels. Most colours are compared by the
 * bit patterns of their four floats, so a change in the order of operations can fail a test even
 * when the colour looks the same. Many expected values are built with parse_color, mix_colors and
 * raise_contrast. The tests that pin those functions therefore support the later ones, and a fault
 * there may show up in several places.
 */
#include "engine/themes/theme_palette.h"

#include "engine/themes/css_variables.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using S = PaletteSlot;

// The bit cast requires a colour to be exactly four 32-bit values. Comparing bits is stricter than
// comparing floats: 0.0 and -0.0 differ.
std::array<std::uint32_t, 4> bits(const HslColor& c) { return std::bit_cast<std::array<std::uint32_t, 4>>(c); }

// For valid colour text only, because the result is dereferenced without a check.
HslColor color(const char* text) { return *parse_color(text); }

// Relies on the slot values running from 0 to kPaletteSlotCount - 1 without gaps. An unknown name
// gives nullopt, which the table test reports under the row's name.
std::optional<PaletteSlot> slot_named(std::string_view name) {
  for (std::size_t i = 0; i < kPaletteSlotCount; ++i) {
    if (palette_slot_name(static_cast<PaletteSlot>(i)) == name) return static_cast<PaletteSlot>(i);
  }
  return std::nullopt;
}

TEST(ParseColor, ReadsSixHexDigitsAndNamesWhatItGot) {
  struct Case {
    std::string text;
    std::optional<std::string> error;
  };
  // Text of the wrong form gets "Expected", while seven characters with bad digits get "Invalid".
  // The row ending in é is 5 + 2 = 7 bytes long, so its length in bytes alone would pass, yet it
  // must be reported as the wrong form.
  const std::vector<Case> cases = {
      {"#1d4ed8", {}},
      {"#1D4ED8", {}},
      {"1D4ED8", "Expected #RRGGBB, got 1D4ED8"},
      {"#1D4ED", "Expected #RRGGBB, got #1D4ED"},
      {"#1D4ED80", "Expected #RRGGBB, got #1D4ED80"},
      {"#1D4E\xC3\xA9", "Expected #RRGGBB, got #1D4E\xC3\xA9"},
      {"#GG0000", "Invalid color #GG0000"},
      {"red", "Expected #RRGGBB, got red"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_color(c.text);
    // Rows without an error must all give the same colour, which is how upper and lower case
    // digits are shown to be equal.
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), *c.error);
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(bits(*got), bits(color("#1D4ED8")));
    }
  }
  EXPECT_EQ(bits(color("#FFFFFF")), bits(kWhite));
  EXPECT_EQ(bits(color("#000000")), bits(kBlack));
}

TEST(DefaultPalettes, EverySlotIsItsColourTextBitForBit) {
  struct Default {
    const char* text;
    // Left empty, the slot must have the alpha that parse_color gives.
    std::optional<float> alpha;
  };
  struct Row {
    const char* slot;
    Default light;
    Default dark;
  };
  // The rows stand in the order of the slot enum, so a new slot needs its row at the matching
  // position. Alphas are written as the fractions they come from, because a rounded decimal could
  // differ in its last bit.
  const std::vector<Row> rows = {
{"on-accent", {"#FFFFFF", {}}, {"#0B1220", {}}},
      {"desk", {"#EEF1F4", {}}, {"#0B0F15", {}}},
      {"window", {"#F7F9FB", {}}, {"#121821", {}}},
      {"page", {"#FFFFFF", {}}, {"#171E2A", {}}},
      {"ink", {"#16243A", {}}, {"#DCE3EE", {}}},
      {"muted", {"#5E6E85", {}}, {"#9AA8BD", {}}},
      {"faint", {"#8A97AA", {}}, {"#7D8BA1", {}}},
      {"hair", {"#D9E0E8", {}}, {"#263142", {}}},
      {"rule", {"#E8EDF3", {}}, {"#1E2735", {}}},
      {"accent", {"#1D4ED8", {}}, {"#6E9BFF", {}}},
      {"accent-soft", {"#E7EEFD", {}}, {"#1B2A4A", {}}},
      {"head", {"#F4F6F9", {}}, {"#1B2330", {}}},
      {"zebra", {"#F1F4F8", {}}, {"#1A2230", {}}},
      {"hover", {"#EDF2F8", {}}, {"#202A3A", {}}},
      {"env-dev-ink", {"#1F7A4D", {}}, {"#5FD08F", {}}},
      {"env-dev-soft", {"#E2F2E9", {}}, {"#12281C", {}}},
      {"sidebar", {"#F1F4F7", {}}, {"#0D121A", {}}},
      {"activity-bar", {"#E9EDF2", {}}, {"#0A0E14", {}}},
      {"tab-strip", {"#EDF1F5", {}}, {"#0F141C", {}}},
      {"filter-bar", {"#FAFBFC", {}}, {"#141A24", {}}},
      {"sort-chip", {"#EEF1F5", {}}, {"#1F2837", {}}},
      {"segment-track", {"#E3E8EE", {}}, {"#222B3A", {}}},
      {"search-pill", {"#E6EBF1", {}}, {"#1C2431", {}}},
      {"handle-hover", {"#C5CFDB", {}}, {"#3A4659", {}}},
      {"handle-grip-hover", {"#8A97AA", {}}, {"#7D8BA1", {}}},
      {"skeleton-base", {"#E6EBF1", {}}, {"#222B3A", {}}},
      {"skeleton-highlight", {"#F6F8FB", {}}, {"#2C3748", {}}},
      {"new-ring", {"#1D4ED8", 1.0f / 3.0f}, {"#1D4ED8", 1.0f / 3.0f}},
      {"toast-check", {"#7FD3A4", {}}, {"#7FD3A4", {}}},
      {"danger", {"#B4232C", {}}, {"#D13C43", {}}},
      {"accent-hover", {"#1A44C0", {}}, {"#8AB0FF", {}}},
      {"accent-active", {"#1639A3", {}}, {"#A3C1FF", {}}},
      {"danger-hover", {"#9E1D26", {}}, {"#C3333B", {}}},
      {"danger-active", {"#88181F", {}}, {"#B22B33", {}}},
      {"env-qa-ink", {"#95580A", {}}, {"#E8A94B", {}}},
      {"env-qa-soft", {"#FBEFD8", {}}, {"#2B2112", {}}},
      {"env-qa-line", {"#E6B566", {}}, {"#7A5A21", {}}},
      {"env-prod-ink", {"#B4232C", {}}, {"#FF7B80", {}}},
      {"env-prod-soft", {"#FCE6E6", {}}, {"#2E1517", {}}},
      {"env-prod-line", {"#EC8F93", {}}, {"#8A3A3F", {}}},
      {"env-local-ink", {"#4A5A70", {}}, {"#9DB0C9", {}}},
      {"env-local-soft", {"#E6EAF0", {}}, {"#1A222D", {}}},
      {"env-local-line", {"#A6B2C2", {}}, {"#3E4B5E", {}}},
      {"env-dev-line", {"#86C9A5", {}}, {"#2F6B4A", {}}},
      {"json-key", {"#1D4ED8", {}}, {"#7FA8FF", {}}},
      {"json-string", {"#0A7A55", {}}, {"#5FD0A0", {}}},
      {"json-number", {"#B45309", {}}, {"#F0A85C", {}}},
      {"json-keyword", {"#A21CAF", {}}, {"#D58BE8", {}}},
      {"json-punct", {"#7A8699", {}}, {"#8C9AB0", {}}},
      {"json-gutter", {"#A6B1C2", {}}, {"#4A586D", {}}},
      {"code-type", {"#7A3FB8", {}}, {"#B795F0", {}}},
      {"ink-overlay-1", {"#16243A", 10.0f / 255.0f}, {"#DCE3EE", 10.0f / 255.0f}},
      {"ink-overlay-2", {"#16243A", 13.0f / 255.0f}, {"#DCE3EE", 13.0f / 255.0f}},
      {"ink-overlay-3", {"#16243A", 18.0f / 255.0f}, {"#DCE3EE", 18.0f / 255.0f}},
      {"shadow-26", {"#16243A", 38.0f / 255.0f}, {"#000000", 0.25f}},
      {"backdrop-modal", {"#16243A", 0.2f}, {"#000000", 0.4f}},
      {"backdrop-drawer", {"#16243A", 38.0f / 255.0f}, {"#000000", 0.32f}},
  };
  ASSERT_EQ(rows.size(), kPaletteSlotCount);
  const ThemePalette light = default_light_palette();
  const ThemePalette dark = default_dark_palette();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.slot);
    const auto slot = slot_named(row.slot);
    ASSERT_TRUE(slot);
    // Together with the size check this makes the table complete: row i must name slot i, so no
    // slot can be missing or listed twice.
    EXPECT_EQ(static_cast<std::size_t>(*slot), i);
    for (const auto& [palette, want] : {std::pair{&light, row.light}, std::pair{&dark, row.dark}}) {
      HslColor expected = color(want.text);
      // The colour text has no place for alpha, so it is set after parsing.
      if (want.alpha) expected.a = *want.alpha;
      EXPECT_EQ(bits((*palette)[*slot]), bits(expected));
    }
  }
  EXPECT_FALSE(light.is_dark);
  EXPECT_TRUE(dark.is_dark);
  for (const ThemePalette* p : {&light, &dark}) {
    EXPECT_EQ(p->interface_font, "SF Pro");
    EXPECT_EQ(p->code_font, "IBM Plex Mono");
    EXPECT_EQ(p->text_size, 13);
    EXPECT_EQ(p->editor_text_size, 13);
    EXPECT_EQ(p->row_height, 28);
  }
}

TEST(ColourMaths, MixingLuminanceAndRaising) {
  const HslColor blue = color("#1D4ED8");
  // At both ends the result must be the input itself, bit for bit, with no rounding from a
  // conversion to sRGB and back.
  EXPECT_EQ(bits(mix_colors(blue, kWhite, 0)), bits(blue));
  EXPECT_EQ(bits(mix_colors(blue, kWhite, 1)), bits(kWhite));
  // Mixed in sRGB: halfway between black and white is grey 0.5, not a hue blend.
  const HslColor grey = mix_colors(kBlack, kWhite, 0.5f);
  EXPECT_EQ(grey.l, 0.5f);
  EXPECT_EQ(grey.s, 0.0f);
  // Alpha is mixed as well: a quarter of the way from 0 to 1 is 0.25.
  EXPECT_EQ(mix_colors(HslColor{0, 0, 0, 0}, kWhite, 0.25f).a, 0.25f);

  EXPECT_FLOAT_EQ(relative_luminance(kWhite), 1.0f);
  EXPECT_EQ(relative_luminance(kBlack), 0.0f);
  // The ratio is (1 + 0.05) / (0 + 0.05) = 21, the largest possible.
  EXPECT_FLOAT_EQ(contrast_ratio(kBlack, kWhite), 21.0f);
  EXPECT_EQ(contrast_ratio(kWhite, kBlack), contrast_ratio(kBlack, kWhite));
  EXPECT_EQ(contrast_ratio(blue, blue), 1.0f);

  // Toward black on a light background, toward white on a dark one, and the
  // colour reached after 100 steps when the target is out of reach.
  const HslColor page = color("#FFFFFF");
  // Raising a colour against itself starts from a ratio of 1, so the whole distance has to be
  // covered by the function.
  const HslColor raised = raise_contrast(page, page, 4.6f);
  EXPECT_GE(contrast_ratio(raised, page), 4.6f);
  // Mixing 5 % of white back in must drop below the target, which shows that raising stops soon
  // after reaching it instead of running on to black.
  EXPECT_LT(contrast_ratio(mix_colors(raised, kWhite, 0.05f), page), 4.6f);
  const HslColor night = color("#171E2A");
  EXPECT_GT(relative_luminance(raise_contrast(night, night, 4.6f)), relative_luminance(night));
  // Grey is dark enough (luminance below 0.3) to be raised toward white.
  const HslColor gave_up = raise_contrast(color("#777777"), color("#777777"), 22.0f);
  // Contrast cannot exceed 21, so 22 and 21.5 are both out of reach and must end at the same last
  // colour.
  EXPECT_EQ(bits(gave_up), bits(raise_contrast(color("#777777"), color("#777777"), 21.5f)));
  EXPECT_GT(relative_luminance(gave_up), 0.95f);
  // Blue on white is already at about 6.7:1, so a target of 3 must return it unchanged.
  EXPECT_EQ(bits(raise_contrast(blue, page, 3.0f)), bits(blue));
}

// The values are those of the default light palette's window, sidebar, ink, hair and accent, in
// the field order surface, side, ink, line, accent, code.
ThemeTokens basalt_light() {
  return {"#F7F9FB", "#F1F4F7", "#16243A", "#D9E0E8", "#1D4ED8", std::nullopt};
}

TEST(DerivePalette, FollowsTheSideAndItsRules) {
  ThemeTokens tokens = basalt_light();
  auto p = derive_palette(tokens, false);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(bits((*p)[S::on_accent]), bits(kWhite));
  EXPECT_EQ(bits((*p)[S::sidebar]), bits(color("#F1F4F7")));
  // The desk takes the side colour here, whereas the default light palette has its own #EEF1F4. A
  // derived palette is thus not a copy of the default one, even from the same base colours.
  EXPECT_EQ(bits((*p)[S::desk]), bits(color("#F1F4F7")));
  EXPECT_EQ(bits((*p)[S::window]), bits(color("#F7F9FB")));
  EXPECT_EQ(bits((*p)[S::sort_chip]), bits((*p)[S::head]));
  EXPECT_EQ(bits((*p)[S::search_pill]), bits((*p)[S::hover]));
  EXPECT_EQ(bits((*p)[S::handle_grip_hover]), bits((*p)[S::faint]));
  // On a light side the page lies three quarters of the way from the surface to white.
  EXPECT_EQ(bits((*p)[S::page]), bits(mix_colors(color("#F7F9FB"), kWhite, 0.75f)));
  EXPECT_EQ((*p)[S::new_ring].a, 1.0f / 3.0f);
  EXPECT_EQ((*p)[S::ink_overlay_2].a, 13.0f / 255.0f);
  // Without code colours the keyword colour is the accent, raised.
  const HslColor key = raise_contrast(raise_contrast(color("#1D4ED8"), (*p)[S::page], 4.6f), (*p)[S::window], 4.6f);
  // The nesting is part of the expectation: the accent is raised against the page first, and the
  // result against the window. Swapping the two could give other bits.
  EXPECT_EQ(bits((*p)[S::json_key]), bits(key));
  EXPECT_FALSE(p->is_dark);

  // On this pale yellow white text would be hard to read, so the text on the accent switches to
  // the dark colour.
  tokens.accent = "#FFD166";
  EXPECT_EQ(bits((*derive_palette(tokens, false))[S::on_accent]), bits(color("#0B1220")));

  // An accent of the development label's green hue turns the label blue,
  // a greyish one (saturation 0.2) does not.
  tokens.accent = "#00C060";
  p = derive_palette(tokens, false);
  EXPECT_EQ(bits((*p)[S::env_dev_ink]), bits(color("#1D4ED8")));
  EXPECT_EQ(bits((*p)[S::env_dev_soft]), bits(color("#E7EEFD")));
  EXPECT_EQ(bits((*p)[S::env_dev_line]), bits(color("#9DB8F0")));
  // The tokens are still the light ones. The label's replacement colours follow the dark flag, not
  // the brightness of the surface.
  p = derive_palette(tokens, true);
  EXPECT_EQ(bits((*p)[S::env_dev_ink]), bits(color("#7FA8FF")));
  EXPECT_EQ(bits((*p)[S::env_dev_soft]), bits(color("#15213A")));
  EXPECT_EQ(bits((*p)[S::env_dev_line]), bits(color("#2F4A80")));
  tokens.accent = "#5C8A72";
  // Guards the example itself. Its hue of about 149 degrees is close to the 150 of #00C060, so the
  // low saturation, 46 / 230 = 0.2, is what must keep the label green.
  ASSERT_LT(color("#5C8A72").s, 0.25f);
  EXPECT_EQ(bits((*derive_palette(tokens, false))[S::env_dev_ink]), bits(color("#1F7A4D")));

  // Code colours equal to the page are pushed away until they read on the
  // page and on the window.
  for (const bool dark : {false, true}) {
    ThemeTokens side = dark ? ThemeTokens{"#121821", "#0D121A", "#DCE3EE", "#263142", "#6E9BFF", std::nullopt}
                            : basalt_light();
    // The page has to be known before it can serve as a code colour, so the palette is derived
    // once without code colours and then again with them. The checks below use this first page,
    // which assumes that code colours do not move it.
    const HslColor page = (*derive_palette(side, dark))[S::page];
    side.code = CodeTokens{"#1D4ED8", hsl_to_hex(page), "#B45309", "#A21CAF", "#7A3FB8"};
    p = derive_palette(side, dark);
    ASSERT_TRUE(p.has_value());
    // Both backgrounds need checking, since a colour raised for the page alone might still fall
    // short on the window.
    EXPECT_GE(contrast_ratio((*p)[S::json_string], page), 4.6f);
    EXPECT_GE(contrast_ratio((*p)[S::json_string], (*p)[S::window]), 4.6f);
    // The string colour must be lighter than the page on the dark side and not lighter on the
    // light side.
    EXPECT_EQ(relative_luminance((*p)[S::json_string]) > relative_luminance(page), dark);
  }
}

TEST(DerivePalette, GivesTheFirstBadColourText) {
  struct Case {
    const char* label;
    ThemeTokens tokens;
    std::string error;
  };
  const CodeTokens code{"#1D4ED8", "#0A7A55", "#B45309", "#zzzzzz", "#7A3FB8"};
  // The second row has a bad side and a bad ink, and the side is the one reported. The last row
  // shows that code colours are checked as well when they are present.
  const std::vector<Case> cases = {
      {"surface first", {"red", "#GG0000", "#16243A", "#D9E0E8", "#1D4ED8", {}}, "Expected #RRGGBB, got red"},
      {"then side", {"#F7F9FB", "#GG0000", "x", "#D9E0E8", "#1D4ED8", {}}, "Invalid color #GG0000"},
      {"accent", {"#F7F9FB", "#F1F4F7", "#16243A", "#D9E0E8", "#1D4ED", {}}, "Expected #RRGGBB, got #1D4ED"},
      {"a code colour", {"#F7F9FB", "#F1F4F7", "#16243A", "#D9E0E8", "#1D4ED8", code}, "Invalid color #zzzzzz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto got = derive_palette(c.tokens, false);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(ApplyContrastLevel, ClampsAndKeepsTheFloors) {
  for (const ThemePalette& base : {default_light_palette(), default_dark_palette()}) {
    SCOPED_TRACE(base.is_dark ? "dark" : "light");
    // Compares colours alone. Fonts, sizes and is_dark are left out.
    const auto same = [](const ThemePalette& a, const ThemePalette& b) {
      for (std::size_t i = 0; i < kPaletteSlotCount; ++i) {
        if (bits(a.colors[i]) != bits(b.colors[i])) return false;
      }
      return true;
    };
    EXPECT_TRUE(same(apply_contrast_level(base, 0), base));
    // Levels beyond 2 in either direction behave like 2 or -2, and level 0 must return the colours
    // bit for bit.
    EXPECT_TRUE(same(apply_contrast_level(base, 5), apply_contrast_level(base, 2)));
    EXPECT_TRUE(same(apply_contrast_level(base, -9), apply_contrast_level(base, -2)));

    const ThemePalette lower = apply_contrast_level(base, -2);
    // A lower level softens the text, but it stops at a floor for each kind: 7 for ink, 4.5 for
    // muted and 3 for faint.
    EXPECT_GE(contrast_ratio(lower[S::ink], lower[S::page]), 7.0f);
    EXPECT_GE(contrast_ratio(lower[S::ink], lower[S::sidebar]), 7.0f);
    EXPECT_GE(contrast_ratio(lower[S::muted], lower[S::window]), 4.5f);
    EXPECT_GE(contrast_ratio(lower[S::faint], lower[S::page]), 3.0f);
    // No floors for the lines: moved 9 % toward the page, nothing more.
    EXPECT_EQ(bits(lower[S::hair]), bits(mix_colors(base[S::hair], base[S::page], 0.09f)));
    // The page is what the lines move toward and what text is measured against, so it has to stay
    // put.
    EXPECT_EQ(bits(lower[S::page]), bits(base[S::page]));
    const ThemePalette higher = apply_contrast_level(base, 1);
    // One step is 4.5 %, which matches the 9 % for two steps above. Going up, lines move away from
    // the page: toward black on light, toward white on dark.
    EXPECT_EQ(bits(higher[S::rule]), bits(mix_colors(base[S::rule], base.is_dark ? kWhite : kBlack, 0.045f)));
    EXPECT_GT(contrast_ratio(higher[S::ink], higher[S::page]), contrast_ratio(base[S::ink], base[S::page]));
    for (const S untouched : {S::accent, S::accent_soft, S::json_key, S::env_qa_ink}) {
      EXPECT_EQ(bits(higher[untouched]), bits(base[untouched]));
    }
  }
}

}  // namespace
}  // namespace vesk::engine
