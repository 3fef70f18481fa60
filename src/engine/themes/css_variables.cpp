/*
 * Turns a palette of HSL colours into CSS custom properties with hex values, and adjusts the faint
 * text colour for contrast. The two are independent: writing the properties does not run the
 * adjustment, so a caller who wants it must apply it to the palette first.
 */
#include "engine/themes/css_variables.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace vesk::engine {

namespace {

using S = PaletteSlot;

// The slots written as "#RRGGBBAA"; the three ink overlays are never written.
bool has_alpha(S slot) {
  return slot == S::new_ring || slot == S::shadow_26 || slot == S::backdrop_modal || slot == S::backdrop_drawer;
}
bool is_written(S slot) { return slot != S::ink_overlay_1 && slot != S::ink_overlay_2 && slot != S::ink_overlay_3; }

// Clamping comes first, so values outside 0 to 1 end at 00 or FF instead of wrapping. For example,
// 0.5 gives 127.5, which rounds to 128 and is written as 80.
std::uint8_t to_byte(float unit) {
  const float scaled = std::round(std::clamp(unit, 0.0f, 1.0f) * 255.0f);
  return static_cast<std::uint8_t>(std::min(scaled, 255.0f));
}

}  // namespace

// Alpha is left out here; css_variables appends it for the slots that carry it.
std::string hsl_to_hex(const HslColor& color) {
  const RgbColor rgb = hsl_to_rgb(color);
  return fmt::format("#{:02X}{:02X}{:02X}", to_byte(rgb.r), to_byte(rgb.g), to_byte(rgb.b));
}

CssProperties css_variables(const ThemePalette& palette) {
  CssProperties out;
  for (std::size_t i = 0; i < kPaletteSlotCount; ++i) {
    const auto slot = static_cast<S>(i);
    if (!is_written(slot)) continue;
    std::string value = hsl_to_hex(palette[slot]);
    if (has_alpha(slot)) value += fmt::format("{:02X}", to_byte(palette[slot].a));
    out.emplace(fmt::format("--vesk-{}", palette_slot_name(slot)), std::move(value));
  }
  return out;
}

// Works on its own copy and returns it. Faint is first held to muted's contrast on the page, then
// passed through each background in turn, every step starting from the colour the last one gave.
ThemePalette ensure_faint_contrast(ThemePalette palette) {
  ThemePalette& p = palette;
  if (contrast_ratio(p[S::faint], p[S::page]) > contrast_ratio(p[S::muted], p[S::page])) p[S::faint] = p[S::muted];
  for (const S background :
       {S::page, S::window, S::sidebar, S::head, S::zebra, S::hover, S::tab_strip, S::filter_bar, S::sort_chip}) {
    p[S::faint] = raise_contrast(p[S::faint], p[background], 4.5f);
  }
  // Copied after the loop so that the grip gets the final faint colour.
  p[S::handle_grip_hover] = p[S::faint];
  return palette;
}

}  // namespace vesk::engine
