/*
 * Follows a VS Code colour theme through its conversion: a single colour, the token rules, one
 * document turned into an ImportedSide, the contrast repair, and finally the grouping of sides
 * into complete themes. Small helpers parse the JSON literals and turn colours back into hex text,
 * so the expectations read like theme files. Conversion includes the repair, so a colour in the
 * result may differ from the one in the document where it would be too dim.
 */
#include "engine/themes/vscode_theme.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "engine/themes/builtin_themes.h"
#include "engine/themes/css_variables.h"
#include "engine/themes/palette_contrast.h"

namespace vesk::engine {
namespace {

using base::json::Value;

// ASSERT macros need a function that returns void, so a parse failure is recorded with EXPECT and
// the test goes on with a default Value.
Value json(std::string_view text) {
  auto parsed = base::json::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? std::move(*parsed) : Value();
}

// An absent colour stays nullopt, so a refusal cannot be mistaken for a colour.
std::optional<std::string> hex(const std::optional<HslColor>& color) {
  if (!color) return std::nullopt;
  return hsl_to_hex(*color);
}

TEST(ParseVscodeColor, FormsAlphaAndRefusals) {
  const HslColor white = kWhite;
  const HslColor navy = *parse_color("#336699");
  struct Case {
    const char* json;
    std::optional<HslColor> background;
    std::optional<std::string> expected;
  };
  // Short forms double each digit: #1af8 is 11 AA FF with alpha 88. Alpha is blended over the
  // background when there is one and dropped otherwise. For #FF000080 over white, alpha is 128 /
  // 255, so green and blue become 255 - 128 = 127, or 7F.
  const std::vector<Case> cases{
      {R"("  #FFF ")", std::nullopt, "#FFFFFF"},
      {R"("#1af8")", std::nullopt, "#11AAFF"},
      {R"("#a0B1c2")", std::nullopt, "#A0B1C2"},
      {R"("#12345")", std::nullopt, std::nullopt},
      {R"("red")", std::nullopt, std::nullopt},
      {R"("#GGG")", std::nullopt, std::nullopt},
      {R"("")", std::nullopt, std::nullopt},
      {"123", std::nullopt, std::nullopt},
      {R"("#FF000000")", navy, "#336699"},
      {R"("#FF0000FF")", navy, "#FF0000"},
      {R"("#FF000080")", std::nullopt, "#FF0000"},
      {R"("#FF000080")", white, "#FF7F7F"},
  };
  for (const Case& c : cases) {
    const Value value = json(c.json);
    EXPECT_EQ(hex(parse_vscode_color(&value, c.background)), c.expected) << c.json;
  }
  // A null pointer stands for a missing value and gives no colour, even with a background at hand.
  EXPECT_EQ(parse_vscode_color(nullptr, white), std::nullopt);
}

TEST(TokenScopeColor, GradesOrderAndSelectors) {
  const HslColor bg = kBlack;
  // The span points into the initializer list's array, which lives until the calling expression
  // ends, so it must not be kept any longer.
  auto color_for = [&](std::initializer_list<std::string_view> wanted, std::string_view rules) {
    const Value list = json(rules);
    return hex(token_scope_color(std::span<const std::string_view>(wanted.begin(), wanted.size()), list, bg));
  };
  // An equal selector beats a narrower one that came first.
  EXPECT_EQ(color_for({"keyword"}, R"([{"scope":"keyword.control","settings":{"foreground":"#111111"}},
                                       {"scope":"keyword","settings":{"foreground":"#222222"}}])"),
            "#222222");
  // Two narrower ones: the earlier wins.
  EXPECT_EQ(color_for({"keyword"}, R"([{"scope":["keyword.control"],"settings":{"foreground":"#111111"}},
                                       {"scope":"keyword.operator","settings":{"foreground":"#222222"}}])"),
            "#111111");
  // A broader selector matches; a selector with a space never does.
  EXPECT_EQ(color_for({"constant.numeric"}, R"([{"scope":"source constant.numeric","settings":{"foreground":"#111111"}},
                                                {"scope":"constant","settings":{"foreground":"#222222"}}])"),
            "#222222");
  EXPECT_EQ(color_for({"keyword"}, R"([{"scope":"meta keyword","settings":{"foreground":"#111111"}}])"), std::nullopt);
  // One rule listing two scopes serves both; "keywords" is not "keyword".
  const char* shared = R"([{"scope":"string, keyword","settings":{"foreground":"#333333"}},
                           {"scope":"keywords","settings":{"foreground":"#444444"}}])";
  EXPECT_EQ(color_for({"string"}, shared), "#333333");
  EXPECT_EQ(color_for({"keyword"}, shared), "#333333");
  // Rules without a readable colour or a scope are skipped; the next wanted
  // scope is tried.
  EXPECT_EQ(color_for({"storage", "string"}, R"([{"scope":"storage","settings":{"foreground":"blue"}},
                                                  {"settings":{"foreground":"#555555"}},
                                                  {"scope":"string","settings":{"foreground":"#666666"}}])"),
            "#666666");
  // Rules that are an object instead of an array give no colour rather than an error.
  EXPECT_EQ(color_for({"string"}, R"({"scope":"string"})"), std::nullopt);
}

// A failed conversion is recorded and replaced by an empty side, so the caller can go on without a
// check. The `type` argument is separate from a "type" inside the document.
ImportedSide convert(std::string_view document, std::optional<std::string_view> type = std::nullopt) {
  auto side = convert_vscode_side(json(document), "Fallback", type);
  EXPECT_TRUE(side.has_value()) << (side ? "" : side.error());
  return side ? std::move(*side) : ImportedSide{};
}

TEST(ConvertVscodeSide, DefaultsFollowTheType) {
  // With no type at all the side is dark, and the fallback name is taken because the document has
  // none.
  const ImportedSide dark = convert(R"({"colors":{}})");
  EXPECT_TRUE(dark.dark);
  EXPECT_EQ(dark.tokens.surface, "#1E1E1E");
  // The default accent (#3B82F6) and ink (#D4D4D4) are too dim on #1E1E1E
  // for every contrast level: the repair lifts them.
  EXPECT_NE(dark.tokens.accent, "#3B82F6");
  EXPECT_EQ(dark.tokens.code, std::nullopt);
  EXPECT_EQ(dark.name, "Fallback");
  for (const char* type : {"vs", "light", "hc-light"}) {
    const ImportedSide light = convert(R"({"colors":{}})", type);
    EXPECT_FALSE(light.dark) << type;
    EXPECT_EQ(light.tokens.surface, "#FFFFFF") << type;
  }
  // "Light" is not a light type; the type only picks the default background.
  EXPECT_TRUE(convert(R"({"type":"Light"})").dark);
  // Whether a side is dark is judged by the surface it ends up with, so a black background
  // outweighs the light type.
  EXPECT_TRUE(convert(R"({"type":"light","colors":{"editor.background":"#000000"}})").dark);
  // The type passed in takes precedence over the one in the document.
  EXPECT_FALSE(convert(R"({"type":"dark"})", "vs").dark);
}

TEST(ConvertVscodeSide, ColourKeysAndBorderReplacement) {
  // An unreadable first key gives way to the next; a translucent surface
  // lies over the default background.
  EXPECT_EQ(convert(R"({"colors":{"editor.background":"nope","editorPane.background":"#202830"}})").tokens.surface,
            "#202830");
  // Alpha 1A is 26 of 255, so black over the default white gives 255 - 26 = 229, which is E5.
  EXPECT_EQ(convert(R"({"type":"vs","colors":{"editor.background":"#0000001A"}})").tokens.surface, "#E5E5E5");
  // A border that barely differs from the surface becomes the surface-ink mix.
  const ImportedSide side =
      convert(R"({"colors":{"editor.background":"#202020","editor.foreground":"#E0E0E0","panel.border":"#212121"}})");
  // The mix takes 16 % of the ink: 32 + 0.16 * (224 - 32) is about 63 per channel, clearly apart
  // from the surface, while the border given was at 33.
  EXPECT_EQ(side.tokens.line,
            hsl_to_hex(mix_colors(*parse_color("#202020"), *parse_color("#E0E0E0"), 0.16f)));
}

TEST(ConvertVscodeSide, CodeColoursNeedKeywordAndString) {
  const char* keyword_only = R"({"tokenColors":[{"scope":"keyword","settings":{"foreground":"#C586C0"}}]})";
  // A keyword colour alone is not enough, and the whole code group is left out rather than half
  // filled.
  EXPECT_EQ(convert(keyword_only).tokens.code, std::nullopt);
  const ImportedSide side = convert(R"({"tokenColors":[
      {"scope":"keyword","settings":{"foreground":"#C586C0"}},
      {"scope":"string","settings":{"foreground":"#CE9178"}}]})");
  ASSERT_TRUE(side.tokens.code);
  EXPECT_EQ(side.tokens.code->keyword, "#C586C0");
  EXPECT_EQ(side.tokens.code->string, "#CE9178");
  // Number, literal and type name have no rules here and fall back to the keyword colour.
  EXPECT_EQ(side.tokens.code->number, "#C586C0");
  EXPECT_EQ(side.tokens.code->literal, "#C586C0");
  EXPECT_EQ(side.tokens.code->type_name, "#C586C0");
}

TEST(ConvertVscodeSide, NamesAndShape) {
  EXPECT_EQ(convert(R"({"name":"  Night Owl  "})").name, "Night Owl");
  EXPECT_EQ(convert(R"({"name":"   "})").name, "Fallback");
  // Long names are cut at 60 characters, the most that a theme name may have.
  EXPECT_EQ(convert(R"({"name":")" + std::string(70, 'x') + R"("})").name, std::string(60, 'x'));
  EXPECT_EQ(convert_vscode_side(json("[1]"), "F", std::nullopt).error(), "A VS Code theme must be a JSON object");
}

TEST(RepairSideContrast, UnreadableSidesAreMadeReadable) {
  // Pale ink on a pale surface and an accent that vanishes into it.
  ThemeTokens side{"#F0F0F0", "#F0F0F0", "#C0C0C0", "#E8E8E8", "#E0E0E0", std::nullopt};
  auto repaired = repair_side_contrast(side, false);
  ASSERT_TRUE(repaired) << repaired.error();
  // The repair moves the ink but leaves the surface as it is, so the imported theme keeps its
  // background.
  EXPECT_NE(repaired->ink, side.ink);
  EXPECT_EQ(repaired->surface, side.surface);
  // The dark side is a built-in one, so a refusal here would point to the repaired light side.
  ThemeDefinition theme{"custom-x", "X", *repaired, builtin_themes()[0].dark};
  EXPECT_EQ(validate_theme(theme), std::nullopt);
}

TEST(ThemeBaseName, DropsTheLightAndDarkWords) {
  // Only whole words set off by spaces or brackets are dropped, in either case, so "Darkness" and
  // "Light-Dark" stay. A no-break space counts as a space. The result can be empty, as for "Dark",
  // so a caller has to be ready for that.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"One Dark Pro", "One Pro"},   {"Solarized (Light)", "Solarized"}, {"Darkness", "Darkness"},
      {"DARK  Forest", "Forest"},    {"Dark", ""},                       {"Light-Dark", "Light-Dark"},
      {"Nord\u00A0light", "Nord"},
  };
  for (const auto& [name, base] : cases) EXPECT_EQ(theme_base_name(name), base) << name;
}

// Starts from a built-in side and swaps the accent, which serves as a marker: the tests read it
// back to see which side ended up in which theme.
ImportedSide side_named(std::string name, bool dark, std::string accent = "#3B82F6") {
  const ThemeDefinition basalt = builtin_themes()[0];
  ThemeTokens tokens = dark ? basalt.dark : basalt.light;
  tokens.accent = std::move(accent);
  return ImportedSide{std::move(name), std::move(tokens), dark};
}

TEST(GroupSidesIntoThemes, PairsByNameThenInOrder) {
  {
    // Both names reduce to "Foo", and the finished theme takes that base name.
    auto themes = group_sides_into_themes({side_named("Foo Light", false), side_named("Foo Dark", true)});
    ASSERT_EQ(themes.size(), 1u);
    EXPECT_EQ(themes[0].name, "Foo");
  }
  {
    // The dark side's name is its own base name: no pair by name, yet the
    // two still make one theme.
    auto themes = group_sides_into_themes({side_named("Foo", true, "#111111"), side_named("Foo Light", false)});
    ASSERT_EQ(themes.size(), 1u);
    EXPECT_EQ(themes[0].name, "Foo");
    EXPECT_EQ(themes[0].dark.accent, "#111111");
  }
  {
    // The light sides outnumber the single dark one, so all three share it. The themes are named
    // after the light sides, and "Night" does not appear.
    auto themes = group_sides_into_themes({side_named("A", false), side_named("B", false),
                                           side_named("Night", true, "#222222"), side_named("C", false)});
    ASSERT_EQ(themes.size(), 3u);
    EXPECT_EQ(themes[0].name, "A");
    EXPECT_EQ(themes[1].name, "B");
    EXPECT_EQ(themes[2].name, "C");
    for (const auto& theme : themes) EXPECT_EQ(theme.dark.accent, "#222222");
  }
  {
    // With no light side to pair with, each dark side makes a theme of its own. Names that differ
    // only in case count as the same, so the later ones get a number, while their own spelling is
    // kept.
    auto themes = group_sides_into_themes({side_named("Nord", true), side_named("NORD", true),
                                           side_named("nord", true)});
    ASSERT_EQ(themes.size(), 3u);
    EXPECT_EQ(themes[0].name, "Nord");
    EXPECT_EQ(themes[1].name, "NORD 2");
    EXPECT_EQ(themes[2].name, "nord 3");
    EXPECT_NE(themes[0].id, themes[1].id);
  }
}

TEST(ImportVscodeThemeText, OneLightDocumentGetsTheComplementDarkSide) {
  auto theme = import_vscode_theme_text(R"({
      // a light theme
      "name": "Sunny Light",
      "type": "light",
      "colors": {"editor.background": "#FFFFFF", "editor.foreground": "#202020", "button.background": "#0055AA",},
    })",
                                        "file", "custom-1");
  ASSERT_TRUE(theme) << theme.error();
  EXPECT_EQ(theme->id, "custom-1");
  // A single document keeps its full name. The word "Light" is not dropped here as it is when two
  // sides are joined.
  EXPECT_EQ(theme->name, "Sunny Light");
  EXPECT_EQ(theme->light.surface, "#FFFFFF");
  // The missing side is built from the accent of the finished light side, so it follows any change
  // made by the repair.
  EXPECT_EQ(theme->dark, complement_side(true, theme->light.accent));
  EXPECT_EQ(theme->dark.surface, builtin_themes()[0].dark.surface);

  // Having "colors" is not enough when the document also has a "dark" member.
  EXPECT_EQ(import_vscode_theme_text(R"({"colors":{},"dark":{}})", "f", "id").error(), "Not a VS Code color theme");
  EXPECT_EQ(import_vscode_theme_text(R"({"name":"x"})", "f", "id").error(), "Not a VS Code color theme");
  // Only the beginning of the message is compared, which leaves the parser's own detail free to
  // change.
  EXPECT_TRUE(import_vscode_theme_text("{", "f", "id").error().starts_with("The theme is not valid JSON"));
}

TEST(NewCustomThemeId, CustomAndAVersionFourUuid) {
  const std::string id = new_custom_theme_id();
  // regex_match has to cover the whole id. The third group starts with 4, the UUID version, and
  // the fourth with 8, 9, a or b, the variant.
  EXPECT_TRUE(std::regex_match(id, std::regex("custom-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_NE(id, new_custom_theme_id());
}

}  // namespace
}  // namespace vesk::engine
