/*
 * Turns the few colours of a theme side into a full set of interface colours, starting from
 * defaults held in one table. The table fills a light and a dark palette; derive_palette copies
 * one of them and overwrites the slots that follow from the side's colours, so a slot it leaves
 * alone keeps its default. apply_contrast_level works afterwards on a finished palette and shifts
 * its text and line colours. The only state kept between calls is the two default palettes, each
 * built on first use and handed out as a copy.
 */
#include "engine/themes/theme_palette.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vesk::engine {

namespace {

using S = PaletteSlot;

// One row of the default table. An empty alpha keeps the one parse_color gives, a set alpha
// replaces it, and the two sides are independent: shadow_26 uses 38/255 on light and 0.25 on dark.
struct SlotDefault {
  S slot;
  std::string_view name;
  std::string_view light;
  std::optional<float> light_alpha;
  std::string_view dark;
  std::optional<float> dark_alpha;
};

constexpr float kThird = 1.0f / 3.0f;

// Each default is `parse_color` of its text, bit for bit, with the alpha
// given where there is one.
constexpr std::array<SlotDefault, kPaletteSlotCount> kSlots{{
    {S::on_accent, "on-accent", "#FFFFFF", {}, "#0B1220", {}},
    {S::desk, "desk", "#EEF1F4", {}, "#0B0F15", {}},
    {S::window, "window", "#F7F9FB", {}, "#121821", {}},
    {S::page, "page", "#FFFFFF", {}, "#171E2A", {}},
    {S::ink, "ink", "#16243A", {}, "#DCE3EE", {}},
    {S::muted, "muted", "#5E6E85", {}, "#9AA8BD", {}},
    {S::faint, "faint", "#8A97AA", {}, "#7D8BA1", {}},
    {S::hair, "hair", "#D9E0E8", {}, "#263142", {}},
    {S::rule, "rule", "#E8EDF3", {}, "#1E2735", {}},
    {S::accent, "accent", "#1D4ED8", {}, "#6E9BFF", {}},
    {S::accent_soft, "accent-soft", "#E7EEFD", {}, "#1B2A4A", {}},
    {S::head, "head", "#F4F6F9", {}, "#1B2330", {}},
    {S::zebra, "zebra", "#F1F4F8", {}, "#1A2230", {}},
    {S::hover, "hover", "#EDF2F8", {}, "#202A3A", {}},
    {S::env_dev_ink, "env-dev-ink", "#1F7A4D", {}, "#5FD08F", {}},
    {S::env_dev_soft, "env-dev-soft", "#E2F2E9", {}, "#12281C", {}},
    {S::sidebar, "sidebar", "#F1F4F7", {}, "#0D121A", {}},
    {S::activity_bar, "activity-bar", "#E9EDF2", {}, "#0A0E14", {}},
    {S::tab_strip, "tab-strip", "#EDF1F5", {}, "#0F141C", {}},
    {S::filter_bar, "filter-bar", "#FAFBFC", {}, "#141A24", {}},
    {S::sort_chip, "sort-chip", "#EEF1F5", {}, "#1F2837", {}},
    {S::segment_track, "segment-track", "#E3E8EE", {}, "#222B3A", {}},
    {S::search_pill, "search-pill", "#E6EBF1", {}, "#1C2431", {}},
    {S::handle_hover, "handle-hover", "#C5CFDB", {}, "#3A4659", {}},
    {S::handle_grip_hover, "handle-grip-hover", "#8A97AA", {}, "#7D8BA1", {}},
    {S::skeleton_base, "skeleton-base", "#E6EBF1", {}, "#222B3A", {}},
    {S::skeleton_highlight, "skeleton-highlight", "#F6F8FB", {}, "#2C3748", {}},
    {S::new_ring, "new-ring", "#1D4ED8", kThird, "#1D4ED8", kThird},
    {S::toast_check, "toast-check", "#7FD3A4", {}, "#7FD3A4", {}},
    {S::danger, "danger", "#B4232C", {}, "#D13C43", {}},
    {S::accent_hover, "accent-hover", "#1A44C0", {}, "#8AB0FF", {}},
    {S::accent_active, "accent-active", "#1639A3", {}, "#A3C1FF", {}},
    {S::danger_hover, "danger-hover", "#9E1D26", {}, "#C3333B", {}},
    {S::danger_active, "danger-active", "#88181F", {}, "#B22B33", {}},
    {S::env_qa_ink, "env-qa-ink", "#95580A", {}, "#E8A94B", {}},
    {S::env_qa_soft, "env-qa-soft", "#FBEFD8", {}, "#2B2112", {}},
    {S::env_qa_line, "env-qa-line", "#E6B566", {}, "#7A5A21", {}},
    {S::env_prod_ink, "env-prod-ink", "#B4232C", {}, "#FF7B80", {}},
    {S::env_prod_soft, "env-prod-soft", "#FCE6E6", {}, "#2E1517", {}},
    {S::env_prod_line, "env-prod-line", "#EC8F93", {}, "#8A3A3F", {}},
    {S::env_local_ink, "env-local-ink", "#4A5A70", {}, "#9DB0C9", {}},
    {S::env_local_soft, "env-local-soft", "#E6EAF0", {}, "#1A222D", {}},
    {S::env_local_line, "env-local-line", "#A6B2C2", {}, "#3E4B5E", {}},
    {S::env_dev_line, "env-dev-line", "#86C9A5", {}, "#2F6B4A", {}},
    {S::json_key, "json-key", "#1D4ED8", {}, "#7FA8FF", {}},
    {S::json_string, "json-string", "#0A7A55", {}, "#5FD0A0", {}},
    {S::json_number, "json-number", "#B45309", {}, "#F0A85C", {}},
    {S::json_keyword, "json-keyword", "#A21CAF", {}, "#D58BE8", {}},
    {S::json_punct, "json-punct", "#7A8699", {}, "#8C9AB0", {}},
    {S::json_gutter, "json-gutter", "#A6B1C2", {}, "#4A586D", {}},
    {S::code_type, "code-type", "#7A3FB8", {}, "#B795F0", {}},
    {S::ink_overlay_1, "ink-overlay-1", "#16243A", 10.0f / 255.0f, "#DCE3EE", 10.0f / 255.0f},
    {S::ink_overlay_2, "ink-overlay-2", "#16243A", 13.0f / 255.0f, "#DCE3EE", 13.0f / 255.0f},
    {S::ink_overlay_3, "ink-overlay-3", "#16243A", 18.0f / 255.0f, "#DCE3EE", 18.0f / 255.0f},
    {S::shadow_26, "shadow-26", "#16243A", 38.0f / 255.0f, "#000000", 0.25f},
    {S::backdrop_modal, "backdrop-modal", "#16243A", 0.2f, "#000000", 0.4f},
    {S::backdrop_drawer, "backdrop-drawer", "#16243A", 38.0f / 255.0f, "#000000", 0.32f},
}};

// palette_slot_name indexes the table by slot value, so row i must describe slot i. The
// static_assert below checks this while compiling. A forgotten row fails too: the zero-filled row
// left at index 56 would carry slot 0.
constexpr bool slots_in_order() {
  for (std::size_t i = 0; i < kSlots.size(); ++i) {
    if (static_cast<std::size_t>(kSlots[i].slot) != i) return false;
  }
  return true;
}
static_assert(slots_in_order());

// The parse result is dereferenced unchecked, so this is only for the table's fixed texts; a row
// with an unreadable colour would be undefined behaviour when the defaults are first built.
HslColor default_color(std::string_view text, std::optional<float> alpha) {
  HslColor color = *parse_color(text);
  if (alpha) color.a = *alpha;
  return color;
}

ThemePalette build_default(bool dark) {
  ThemePalette palette;
  palette.interface_font = "SF Pro";
  palette.code_font = "IBM Plex Mono";
  for (const SlotDefault& d : kSlots) {
    palette[d.slot] = dark ? default_color(d.dark, d.dark_alpha) : default_color(d.light, d.light_alpha);
  }
  palette.is_dark = dark;
  return palette;
}

HslColor with_alpha(HslColor color, float alpha) {
  color.a = alpha;
  return color;
}

float hue_distance(float a, float b) {
  const float d = std::fabs(a - b);
  return std::min(d, 1.0f - d);
}

}  // namespace

std::string_view palette_slot_name(PaletteSlot slot) { return kSlots[static_cast<std::size_t>(slot)].name; }

ThemePalette default_light_palette() {
  // Built once, on the first call, which the language makes thread-safe. Callers get a copy and
  // may change it freely, as derive_palette does.
  static const ThemePalette palette = build_default(false);
  return palette;
}

ThemePalette default_dark_palette() {
  static const ThemePalette palette = build_default(true);
  return palette;
}

std::expected<ThemePalette, std::string> derive_palette(const ThemeTokens& tokens, bool dark) {
  HslColor base[5];
  // This order decides which error is reported when several texts are unreadable, and it must
  // match the names bound to the array below.
  const std::string* texts[5] = {&tokens.surface, &tokens.side, &tokens.ink, &tokens.line, &tokens.accent};
  for (int i = 0; i < 5; ++i) {
    auto color = parse_color(*texts[i]);
    if (!color) return std::unexpected(std::move(color.error()));
    base[i] = *color;
  }
  const auto& [surface, side, ink, line, accent] = base;

  // The order of these steps matters: later ones read slots set earlier.
  ThemePalette p = dark ? default_dark_palette() : default_light_palette();
  // From here the side's colours replace defaults. The danger, toast, QA, production and local
  // environment slots, json_gutter, the shadow and the backdrops are not touched in this function
  // and stay as the default palette has them.
  p[S::sidebar] = p[S::desk] = side;
  p[S::window] = p[S::filter_bar] = surface;
  p[S::hair] = p[S::segment_track] = p[S::skeleton_base] = line;
  p[S::ink] = ink;
  p[S::accent] = accent;

  p[S::rule] = mix_colors(line, surface, 0.45f);
  // The last argument is the share of the second colour: a light page is three quarters white,
  // while a dark page is lifted only 4% from the surface.
  p[S::page] = mix_colors(surface, kWhite, dark ? 0.04f : 0.75f);
  p[S::muted] = mix_colors(ink, surface, 0.32f);
  p[S::faint] = mix_colors(ink, surface, 0.5f);
  p[S::accent_soft] = mix_colors(surface, accent, dark ? 0.18f : 0.1f);

  // Text on the accent is dark when the accent is bright and white otherwise. A white accent has
  // luminance 1, above 0.3, and so gets the dark text.
  p[S::on_accent] = relative_luminance(accent) > 0.3f ? *parse_color("#0B1220") : kWhite;

  // Dark sides lift these areas towards white, light sides tint them towards the ink, so both
  // stand out from the surface in the direction that is visible there.
  if (dark) {
    p[S::head] = mix_colors(surface, kWhite, 0.07f);
    p[S::zebra] = mix_colors(surface, kWhite, 0.06f);
    p[S::hover] = mix_colors(surface, kWhite, 0.11f);
    p[S::activity_bar] = mix_colors(side, kBlack, 0.25f);
    p[S::tab_strip] = mix_colors(side, surface, 0.5f);
  } else {
    p[S::head] = mix_colors(surface, ink, 0.02f);
    p[S::zebra] = mix_colors(surface, ink, 0.035f);
    p[S::hover] = mix_colors(surface, ink, 0.045f);
    p[S::activity_bar] = mix_colors(side, ink, 0.03f);
    p[S::tab_strip] = mix_colors(side, surface, 0.4f);
  }

  // These copies must follow the branch above and the muted and faint mixes; taken earlier, they
  // would hold the default palette's colours.
  p[S::sort_chip] = p[S::head];
  p[S::search_pill] = p[S::skeleton_highlight] = p[S::hover];
  p[S::handle_hover] = p[S::muted];
  p[S::handle_grip_hover] = p[S::faint];

  p[S::accent_hover] = mix_colors(accent, ink, 0.1f);
  p[S::accent_active] = mix_colors(accent, ink, 0.2f);

  // An accent close to the development label's green would make the two
  // indistinguishable; the label turns blue instead.
  if (accent.s > 0.25f && hue_distance(accent.h, p[S::env_dev_ink].h) <= 0.1f) {
    // Reached only for a clearly coloured accent, as a near-grey one has no meaningful hue. With
    // the light default ink #1F7A4D at hue 0.418, an accent #22AA66 has hue 0.417 and saturation
    // 0.67, so the label becomes #1D4ED8. Ink, soft and line change together to stay one family.
    p[S::env_dev_ink] = *parse_color(dark ? "#7FA8FF" : "#1D4ED8");
    p[S::env_dev_soft] = *parse_color(dark ? "#15213A" : "#E7EEFD");
    p[S::env_dev_line] = *parse_color(dark ? "#2F4A80" : "#9DB8F0");
  }

  constexpr S kCodeSlots[] = {S::json_key, S::json_string, S::json_number, S::json_keyword, S::code_type};
  // Pairs by index with kCodeSlots. Without code colours the accent serves as json_key and the
  // other four keep their defaults.
  HslColor candidates[5] = {accent, p[S::json_string], p[S::json_number], p[S::json_keyword], p[S::code_type]};
  if (const auto& code = tokens.code) {
    // Same index order again: the keyword colour lands in json_key and the literal colour in
    // json_keyword, so reordering one of the three lists would swap colours silently.
    const std::string* code_texts[5] = {&code->keyword, &code->string, &code->number, &code->literal,
                                        &code->type_name};
    for (int i = 0; i < 5; ++i) {
      auto color = parse_color(*code_texts[i]);
      if (!color) return std::unexpected(std::move(color.error()));
      candidates[i] = *color;
    }
  }
  for (int i = 0; i < 5; ++i) {
    // Code is drawn against both page and window, so each colour is raised against one and then
    // the other. Both slots must already be final here.
    p[kCodeSlots[i]] = raise_contrast(raise_contrast(candidates[i], p[S::page], 4.6f), p[S::window], 4.6f);
  }
  p[S::json_punct] = raise_contrast(raise_contrast(p[S::json_punct], p[S::page], 3.1f), p[S::window], 3.1f);

  // The overlays and the ring are the side's own ink and accent made translucent, with the same
  // alphas as the default table.
  p[S::ink_overlay_1] = with_alpha(ink, 10.0f / 255.0f);
  p[S::ink_overlay_2] = with_alpha(ink, 13.0f / 255.0f);
  p[S::ink_overlay_3] = with_alpha(ink, 18.0f / 255.0f);
  p[S::new_ring] = with_alpha(accent, kThird);
  return p;
}

ThemePalette apply_contrast_level(ThemePalette palette, int level) {
  // Level 0 also skips the minimum contrasts below, so an unadjusted palette is not corrected
  // here.
  if (level == 0) return palette;
  // Level 2 gives 0.09 and -2 gives -0.09; a level of 5 is clamped to 2 first.
  const float amount = static_cast<float>(std::clamp(level, -2, 2)) * 0.045f;
  const HslColor extreme = palette.is_dark ? kWhite : kBlack;
  const HslColor page = palette[S::page];
  const auto moved = [&](const HslColor& color) {
    // A positive level mixes towards white or black, a negative one towards the page, which fades
    // the colour into its background.
    return amount > 0 ? mix_colors(color, extreme, amount) : mix_colors(color, page, -amount);
  };
  ThemePalette& p = palette;
  // The floors are applied after the move, so a negative level cannot leave ink under its target
  // of 7 unnoticed. Slots copied from these earlier, such as handle_hover from muted, keep their
  // former colour.
  p[S::ink] = raise_contrast(raise_contrast(moved(p[S::ink]), page, 7.0f), p[S::sidebar], 7.0f);
  p[S::muted] = raise_contrast(raise_contrast(moved(p[S::muted]), page, 4.5f), p[S::window], 4.5f);
  p[S::faint] = raise_contrast(moved(p[S::faint]), page, 3.0f);
  p[S::hair] = moved(p[S::hair]);
  p[S::rule] = moved(p[S::rule]);
  return palette;
}

}  // namespace vesk::engine
