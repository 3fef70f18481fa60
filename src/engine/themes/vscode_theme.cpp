/*
 * Converts VS Code colour themes into this program's theme definitions. convert_vscode_side reads
 * one document into one light or dark side, taking interface colours from its keys and code
 * colours from its token rules, then has repair_side_contrast adjust the result until it passes
 * the contrast checks. group_sides_into_themes joins sides into themes with both halves, borrowing
 * or building a half that has no partner. import_vscode_theme_text runs this whole path for a
 * single text. No state is kept between calls.
 */
#include "engine/themes/vscode_theme.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <map>

#include "base/text/random_uuid.h"
#include "base/text/unicode_text.h"
#include "base/text/visible_controls.h"
#include "base/text/white_space.h"
#include "engine/settings/lenient_json.h"
#include "engine/themes/builtin_themes.h"
#include "engine/themes/css_variables.h"
#include "engine/themes/palette_contrast.h"
#include "engine/themes/theme_palette.h"

namespace vesk::engine {

namespace {

using base::json::Value;

constexpr std::size_t kNameChars = 60;
// Leaves four of the 60 characters for a space and a number of up to three digits.
constexpr std::size_t kNumberedNameChars = 56;
// Counts changes, not checks: the result of the 80th change is still checked once before the
// repair gives up.
constexpr int kRepairSteps = 80;
constexpr float kDarkLuminance = 0.3f;

constexpr HslColor grey(float lightness) { return HslColor{0, 0, lightness, 1}; }

constexpr HslColor kDefaultAccent{0.6033868f, 0.9121951f, 0.5980392f, 1};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Needs a hex digit; any other character gives a meaningless number. parse_vscode_color checks the
// whole text before calling it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Gives null both for a missing key and for a value that is not an object, so lookups into untidy
// documents need no type check of their own.
const Value* member(const Value& object, std::string_view key) {
  const auto* members = object.if_object();
  return members ? members->find(key) : nullptr;
}

// 3: equal; 2: the selector is narrower than the wanted scope; 1: broader;
// 0: no match.
int scope_grade(std::string_view selector, std::string_view wanted) {
  // A selector with a space names nested scopes and is not matched. For the wanted scope
  // "constant.numeric", "constant.numeric.decimal" grades 2 and "constant" grades 1. The dot tests
  // keep "keywords" from counting as a narrower "keyword".
  if (selector.find(' ') != std::string_view::npos) return 0;
  if (selector == wanted) return 3;
  if (selector.size() > wanted.size() && selector.starts_with(wanted) && selector[wanted.size()] == '.') return 2;
  if (wanted.size() > selector.size() && wanted.starts_with(selector) && wanted[selector.size()] == '.') return 1;
  return 0;
}

// A string may list several selectors, so "string, constant" gives two; array items are taken
// whole, without splitting at commas. The views point into the document, which must outlive them.
std::vector<std::string_view> rule_selectors(const Value& scope) {
  std::vector<std::string_view> out;
  if (scope.is_string()) {
    std::string_view rest = scope.as_string();
    while (true) {
      const std::size_t comma = rest.find(',');
      out.push_back(base::trim_white_space(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  } else if (const auto* items = scope.if_array()) {
    for (const Value& item : *items) {
      if (item.is_string()) out.push_back(base::trim_white_space(item.as_string()));
    }
  }
  return out;
}

const Value* foreground_of(const Value& rule) {
  const Value* settings = member(rule, "settings");
  return settings ? member(*settings, "foreground") : nullptr;
}

// The colour of the first key of `keys` that `colors` gives a readable
// colour for.
std::optional<HslColor> first_color(const Value* colors, std::span<const std::string_view> keys,
                                    const HslColor& background) {
  // A missing or non-object "colors" is not an error: each caller supplies its own default.
  if (!colors || !colors->is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    if (auto color = parse_vscode_color(colors->as_object().find(key), background)) return color;
  }
  return std::nullopt;
}

std::optional<HslColor> first_scope(std::initializer_list<std::string_view> wanted, const Value& rules,
                                    const HslColor& background) {
  return token_scope_color(std::span<const std::string_view>(wanted.begin(), wanted.size()), rules, background);
}

// For texts already known to parse. In the repair loop derive_palette has just accepted the same
// five texts, so the fallback colour is not reached there.
HslColor parsed(const std::string& text) {
  auto color = parse_color(text);
  return color ? *color : HslColor{};
}

bool is_word_character(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Only the text is folded, so the word must be given in lower case.
bool equals_ascii_ignoring_case(std::u32string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    if (c != static_cast<char32_t>(word[i])) return false;
  }
  return true;
}

// A theme before it gets its id and final name. source is the index of the side it was made from,
// which later restores the input order.
struct DraftTheme {
  std::string name;
  std::size_t source = 0;
  ThemeTokens light;
  ThemeTokens dark;
};

}  // namespace

// Accepts #RGB, #RGBA, #RRGGBB and #RRGGBBAA, and returns an opaque colour in each case.
// Translucency is resolved by mixing over the background; without a background the alpha is
// dropped.
std::optional<HslColor> parse_vscode_color(const Value* value, const std::optional<HslColor>& background) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string_view text = base::trim_white_space(value->as_string());
  if (text.empty() || text[0] != '#') return std::nullopt;
  if (!std::all_of(text.begin() + 1, text.end(), is_hex_digit)) return std::nullopt;
  std::string digits;
  if (text.size() == 4 || text.size() == 5) {
    // Doubles each digit of the short forms, so "#abcd" becomes "aabbccdd" and one path handles
    // both lengths.
    for (char c : text.substr(1)) digits.append(2, c);
  } else if (text.size() == 7 || text.size() == 9) {
    digits.assign(text.substr(1));
  } else {
    return std::nullopt;
  }
  auto opaque = parse_color("#" + digits.substr(0, 6));
  if (!opaque) return std::nullopt;
  if (digits.size() == 8 && background) {
    // For "#00000080" the alpha is 8 * 16 + 0 = 128, so black takes a share of 128/255, about
    // half, over the background.
    const int alpha = hex_value(digits[6]) * 16 + hex_value(digits[7]);
    if (alpha < 255) return mix_colors(*background, *opaque, static_cast<float>(alpha) / 255.0f);
  }
  return *opaque;
}

std::optional<HslColor> token_scope_color(std::span<const std::string_view> wanted, const Value& rules,
                                          const HslColor& background) {
  const auto* list = rules.if_array();
  if (!list) return std::nullopt;
  // The order of the wanted scopes outranks the grade: a weak match for the first scope beats an
  // exact match for the second. With "constant.numeric" wanted before "constant", a lone
  // "constant" rule already matches the first at grade 1.
  for (std::string_view scope : wanted) {
    std::optional<HslColor> best;
    int best_grade = 0;
    for (const Value& rule : *list) {
      if (!rule.is_object()) continue;
      const auto color = parse_vscode_color(foreground_of(rule), background);
      // Rules without a readable foreground are skipped before grading, so a rule that sets only a
      // font style cannot hide a coloured one.
      if (!color) continue;
      const Value* selectors = member(rule, "scope");
      if (!selectors || !(selectors->is_string() || selectors->is_array())) continue;
      for (std::string_view selector : rule_selectors(*selectors)) {
        const int grade = scope_grade(selector, scope);
        // Strictly greater, so among rules of equal grade the first in the document wins.
        if (grade > best_grade) {
          best_grade = grade;
          best = color;
        }
      }
    }
    if (best) return best;
  }
  return std::nullopt;
}

std::expected<ImportedSide, std::string> convert_vscode_side(const Value& document, std::string_view fallback_name,
                                                             std::optional<std::string_view> type) {
  if (!document.is_object()) return std::unexpected("A VS Code theme must be a JSON object");
  // A type given by the caller takes precedence over the document's own.
  if (!type) {
    const Value* own = member(document, "type");
    if (own && own->is_string()) type = own->as_string();
  }
  // The type only selects the background assumed when the document has none; whether the side
  // counts as dark is decided below from the surface itself. A theme typed "light" with the
  // surface #1E1E1E becomes a dark side.
  const bool light_typed = type && (*type == "light" || *type == "hc-light" || *type == "vs");
  const HslColor default_background = light_typed ? grey(1.0f) : grey(30.0f / 255.0f);
  const Value* colors = member(document, "colors");

  static constexpr std::array<std::string_view, 2> kSurfaceKeys{"editor.background", "editorPane.background"};
  static constexpr std::array<std::string_view, 2> kInkKeys{"editor.foreground", "foreground"};
  static constexpr std::array<std::string_view, 3> kSideKeys{"sideBar.background", "activityBar.background",
                                                             "panel.background"};
  static constexpr std::array<std::string_view, 4> kLineKeys{"panel.border", "editorGroup.border", "sideBar.border",
                                                             "contrastBorder"};
  // Keys are in order of preference; the first with a readable colour is used.
  static constexpr std::array<std::string_view, 6> kAccentKeys{
      "textLink.foreground",    "button.background",           "focusBorder",
      "progressBar.background", "activityBarBadge.background", "badge.background"};

  // Must come first, because translucent ink, side, line and accent colours are blended over the
  // surface. The surface itself is blended over the assumed background.
  const HslColor surface = first_color(colors, kSurfaceKeys, default_background).value_or(default_background);
  const bool dark_surface = relative_luminance(surface) < kDarkLuminance;
  const HslColor ink =
      first_color(colors, kInkKeys, surface).value_or(dark_surface ? grey(212.0f / 255.0f) : grey(31.0f / 255.0f));
  const HslColor side = first_color(colors, kSideKeys, surface)
                            .value_or(dark_surface ? mix_colors(surface, kBlack, 0.06f) : mix_colors(surface, ink, 0.06f));
  HslColor line = first_color(colors, kLineKeys, surface).value_or(mix_colors(surface, ink, 0.16f));
  const HslColor accent = first_color(colors, kAccentKeys, surface).value_or(kDefaultAccent);
  // A ratio of 1 means equal luminance, so a line under 1.08 would be almost invisible. It is
  // replaced by the same mix used when no line colour is given.
  if (contrast_ratio(line, surface) < 1.08f) line = mix_colors(surface, ink, 0.16f);

  // Static because rules is a reference that may be bound to it. Token rules that are missing or
  // not an array simply match nothing.
  static const Value kNoRules;
  const Value* found_rules = member(document, "tokenColors");
  const Value& rules = found_rules ? *found_rules : kNoRules;
  std::optional<CodeTokens> code;
  const auto keyword = first_scope({"keyword", "storage.type", "storage"}, rules, surface);
  const auto string = first_scope({"string"}, rules, surface);
  // Code colours are taken only when both keyword and string are found; otherwise they stay empty
  // and derive_palette supplies its own. The rest fall back in a chain: number to keyword, literal
  // to number, type name to keyword. With just those two rules, all but the string share the
  // keyword colour.
  if (keyword && string) {
    const HslColor number = first_scope({"constant.numeric", "constant"}, rules, surface).value_or(*keyword);
    const HslColor literal = first_scope({"constant.language", "constant"}, rules, surface).value_or(number);
    const HslColor type_name =
        first_scope({"entity.name.type", "support.type", "entity.name.function", "support.function"}, rules, surface)
            .value_or(*keyword);
    code = CodeTokens{hsl_to_hex(*keyword), hsl_to_hex(*string), hsl_to_hex(number), hsl_to_hex(literal),
                      hsl_to_hex(type_name)};
  }
  ThemeTokens tokens{hsl_to_hex(surface), hsl_to_hex(side), hsl_to_hex(ink), hsl_to_hex(line), hsl_to_hex(accent),
                     std::move(code)};

  // A name is shown among others: control characters and direction marks
  // from the file do not reach it.
  std::string name = base::without_controls(fallback_name);
  if (const Value* own = member(document, "name"); own && own->is_string()) {
    const std::string cleaned = base::without_controls(own->as_string());
    const std::string_view trimmed = base::trim_white_space(cleaned);
    // A name that is blank after cleaning leaves the fallback name in place.
    if (!trimmed.empty()) name = std::string(trimmed);
  }
  auto repaired = repair_side_contrast(std::move(tokens), dark_surface);
  if (!repaired) return std::unexpected(std::move(repaired.error()));
  // The limit counts code points, so the cut does not split a multi-byte character.
  return ImportedSide{std::string(base::first_code_points(name, kNameChars)), std::move(*repaired), dark_surface};
}

// Changes a little at a time and checks again until the palette passes, or returns the last
// failure. Each pass derives from the stored hex texts, so the colours that pass are exactly those
// returned, rounding included.
std::expected<ThemeTokens, std::string> repair_side_contrast(ThemeTokens side, bool dark) {
  const HslColor target = dark ? kWhite : kBlack;
  for (int step = 0;; ++step) {
    auto palette = derive_palette(side, dark);
    if (!palette) return std::unexpected(std::move(palette.error()));
    // The lowest level, the plain palette and the highest level must all pass, so the theme stays
    // usable when the contrast setting changes. The first failure found decides the next change.
    std::optional<std::string> failure = check_palette_contrast(apply_contrast_level(palette->clone(), -2));
    if (!failure) failure = check_palette_contrast(*palette);
    if (!failure) failure = check_palette_contrast(apply_contrast_level(palette->clone(), 2));
    if (!failure) return side;
    if (step == kRepairSteps) return std::unexpected(std::move(*failure));
    const std::string& message = *failure;
    // The choice of what to change rests on the wording of check_palette_contrast's messages;
    // rewording them there changes the repair here.
    if (message.find("Accent") != std::string::npos || message.starts_with("Button text")) {
      side.accent = hsl_to_hex(mix_colors(parsed(side.accent), target, 0.06f));
    } else if (const HslColor ink = parsed(side.ink); contrast_ratio(ink, target) > 1.05f) {
      // Other failures move the ink towards white on a dark side or black on a light one, 12% per
      // pass, while it is still distinguishable from that extreme.
      side.ink = hsl_to_hex(mix_colors(ink, target, 0.12f));
    } else {
      // The ink has no room left, so the side and line colours move towards the surface instead,
      // which brings the backgrounds closer together.
      const HslColor surface = parsed(side.surface);
      side.side = hsl_to_hex(mix_colors(parsed(side.side), surface, 0.2f));
      side.line = hsl_to_hex(mix_colors(parsed(side.line), surface, 0.2f));
    }
  }
}

// Builds a missing half from the first built-in theme, carrying over the accent so both halves
// look related. If that accent cannot be repaired, the built-in half is returned with its own
// accent.
ThemeTokens complement_side(bool dark, std::string_view accent) {
  const std::vector<ThemeDefinition> builtins = builtin_themes();
  assert(!builtins.empty());
  const ThemeTokens& original = dark ? builtins.front().dark : builtins.front().light;
  ThemeTokens side = original;
  side.accent = std::string(accent);
  auto repaired = repair_side_contrast(std::move(side), dark);
  return repaired ? std::move(*repaired) : original;
}

// Drops the words "dark" and "light" so that both halves of a theme get the same name: "Mist
// (Dark)" and "Mist Light" both give "Mist". Runs of white space become one space, and a name made
// only of those words gives an empty text.
std::string theme_base_name(std::string_view name) {
  const std::u32string text = base::to_code_points(name);
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && u_isUWhiteSpace(static_cast<UChar32>(text[i]))) ++i;
    const std::size_t start = i;
    while (i < text.size() && !u_isUWhiteSpace(static_cast<UChar32>(text[i]))) ++i;
    // Only trailing white space was left, so there is no further word.
    if (start == i) break;
    const std::u32string_view word(text.data() + start, i - start);
    std::size_t core_start = 0;
    std::size_t core_end = word.size();
    while (core_start < core_end && !is_word_character(word[core_start])) ++core_start;
    while (core_end > core_start && !is_word_character(word[core_end - 1])) --core_end;
    // Punctuation is stripped just for the comparison; a word that stays is appended whole,
    // brackets included. Whole words are compared, so "Darkish" is kept.
    const std::u32string_view core = word.substr(core_start, core_end - core_start);
    if (equals_ascii_ignoring_case(core, "dark") || equals_ascii_ignoring_case(core, "light")) continue;
    if (!out.empty()) out.push_back(U' ');
    out.append(word);
  }
  return base::from_code_points(out);
}

// Joins sides in three stages: pairs with matching base names, then leftovers with a borrowed
// half, then ordering and naming. Every side given ends up in at least one theme, and no input
// gives no themes.
std::vector<ThemeDefinition> group_sides_into_themes(const std::vector<ImportedSide>& sides) {
  std::vector<DraftTheme> drafts;
  std::vector<bool> paired(sides.size(), false);
  for (std::size_t j = 0; j < sides.size(); ++j) {
    if (paired[j]) continue;
    const std::string base = theme_base_name(sides[j].name);
    // A name without "dark" or "light" does not start a search, but can still be found as a later
    // partner: "Mist Light" followed by a dark "Mist" makes a pair.
    if (base.empty() || base == sides[j].name) continue;
    for (std::size_t k = j + 1; k < sides.size(); ++k) {
      if (paired[k] || sides[k].dark == sides[j].dark || theme_base_name(sides[k].name) != base) continue;
      // Both are marked at once, so a side belongs to one pair at most; the first match of
      // opposite darkness wins.
      paired[j] = paired[k] = true;
      const ImportedSide& light = sides[j].dark ? sides[k] : sides[j];
      const ImportedSide& dark = sides[j].dark ? sides[j] : sides[k];
      drafts.push_back(DraftTheme{base, j, light.tokens, dark.tokens});
      break;
    }
  }

  std::vector<std::size_t> light_list;
  std::vector<std::size_t> dark_list;
  for (std::size_t i = 0; i < sides.size(); ++i) {
    if (!paired[i]) (sides[i].dark ? dark_list : light_list).push_back(i);
  }
  // The larger group leads, and dark leads on a tie. If the leading group is empty, the other is
  // too.
  const bool dark_main = dark_list.size() >= light_list.size();
  const std::vector<std::size_t>& main = dark_main ? dark_list : light_list;
  const std::vector<std::size_t>& other = dark_main ? light_list : dark_list;

  // Completes one side with the first of its partners. If there are none, it borrows the first
  // opposite side from the whole input, even one already paired, and only then builds a half from
  // the side's accent.
  auto single = [&](std::size_t index, const std::vector<std::size_t>& partners) {
    const ImportedSide& side = sides[index];
    ThemeTokens partner;
    if (!partners.empty()) {
      partner = sides[partners.front()].tokens;
    } else {
      auto opposite = std::find_if(sides.begin(), sides.end(), [&](const ImportedSide& s) { return s.dark != side.dark; });
      partner = opposite != sides.end() ? opposite->tokens : complement_side(!side.dark, side.tokens.accent);
    }
    DraftTheme draft{side.name, index, {}, {}};
    (side.dark ? draft.dark : draft.light) = side.tokens;
    (side.dark ? draft.light : draft.dark) = std::move(partner);
    drafts.push_back(std::move(draft));
  };
  for (std::size_t index : main) single(index, other);
  // Starts at 1 because the first of the smaller group is already the partner in every theme made
  // above. Three dark and two light leftovers give four themes: three with the first light side,
  // then the second light side with the first dark one.
  for (std::size_t i = 1; i < other.size(); ++i) single(other[i], main);

  // Pairs were added before singles; sorting by source puts the themes back in the order of the
  // sides given.
  std::stable_sort(drafts.begin(), drafts.end(),
                   [](const DraftTheme& a, const DraftTheme& b) { return a.source < b.source; });

  std::vector<ThemeDefinition> themes;
  themes.reserve(drafts.size());
  std::map<std::string, std::size_t> seen;
  for (DraftTheme& draft : drafts) {
    // Names are counted without regard to case, so "Mist" and "mist" become "Mist" and "mist 2".
    // The count must be taken before the name is moved away on the next line.
    const std::size_t count = ++seen[base::to_lower_unicode(draft.name)];
    std::string name = std::move(draft.name);
    if (count > 1) name = std::string(base::first_code_points(name, kNumberedNameChars)) + " " + std::to_string(count);
    themes.push_back(ThemeDefinition{new_custom_theme_id(), std::move(name), std::move(draft.light),
                                     std::move(draft.dark)});
  }
  return themes;
}

// Random, so each call gives a different id; a caller that needs a stable one must set it
// afterwards.
std::string new_custom_theme_id() { return "custom-" + base::new_random_uuid(); }

// The text may fail at four points, each with its own message: the JSON, the kind of document, the
// conversion with its repair, and the final validation.
std::expected<ThemeDefinition, std::string> import_vscode_theme_text(std::string_view text,
                                                                     std::string_view fallback_name, std::string id) {
  auto value = parse_lenient_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  const auto* object = value->if_object();
  if (!object || !(object->contains("colors") || object->contains("tokenColors")) || object->contains("light") ||
      object->contains("dark")) {
    // At least one of the two colour keys is needed, and a top-level "light" or "dark" rules the
    // document out even when "colors" is present.
    return std::unexpected("Not a VS Code color theme");
  }
  auto side = convert_vscode_side(*value, fallback_name, std::nullopt);
  if (!side) return std::unexpected(std::move(side.error()));
  // One side always gives one theme: it leads its group, finds no partner, and gets its other half
  // from complement_side.
  std::vector<ThemeDefinition> themes = group_sides_into_themes({std::move(*side)});
  assert(themes.size() == 1);
  ThemeDefinition theme = std::move(themes.front());
  // Replaces the random id given during grouping, so the caller decides which theme this is.
  theme.id = std::move(id);
  if (auto problem = validate_theme(theme)) return std::unexpected(std::move(*problem));
  return theme;
}

}  // namespace vesk::engine
