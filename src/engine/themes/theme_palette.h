#pragma once
// The 57 interface colours of one theme side, the two default palettes, how a
// side's five (or ten) colours become a palette, and the owner's contrast
// level.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "engine/settings/theme_definition.h"
#include "engine/themes/hsl_color.h"

namespace vesk::engine {

// The colour slots in field order.
enum class PaletteSlot : std::uint8_t {
  on_accent,
  desk,
  window,
  page,
  ink,
  muted,
  faint,
  hair,
  rule,
  accent,
  accent_soft,
  head,
  zebra,
  hover,
  env_dev_ink,
  env_dev_soft,
  sidebar,
  activity_bar,
  tab_strip,
  filter_bar,
  sort_chip,
  segment_track,
  search_pill,
  handle_hover,
  handle_grip_hover,
  skeleton_base,
  skeleton_highlight,
  new_ring,
  toast_check,
  danger,
  accent_hover,
  accent_active,
  danger_hover,
  danger_active,
  env_qa_ink,
  env_qa_soft,
  env_qa_line,
  env_prod_ink,
  env_prod_soft,
  env_prod_line,
  env_local_ink,
  env_local_soft,
  env_local_line,
  env_dev_line,
  json_key,
  json_string,
  json_number,
  json_keyword,
  json_punct,
  json_gutter,
  code_type,
  ink_overlay_1,
  ink_overlay_2,
  ink_overlay_3,
  shadow_26,
  backdrop_modal,
  backdrop_drawer,
};

inline constexpr std::size_t kPaletteSlotCount = 57;

// "on-accent", "env-dev-ink", ...: the slot's name, which the CSS property
// names and the contrast messages' tables use.
std::string_view palette_slot_name(PaletteSlot slot);

struct ThemePalette {
  std::string interface_font;
  std::string code_font;
  std::array<HslColor, kPaletteSlotCount> colors{};
  float text_size = 13;
  float editor_text_size = 13;
  float row_height = 28;
  bool is_dark = false;

  HslColor& operator[](PaletteSlot slot) { return colors[static_cast<std::size_t>(slot)]; }
  const HslColor& operator[](PaletteSlot slot) const { return colors[static_cast<std::size_t>(slot)]; }

  ThemePalette clone() const { return *this; }
};

ThemePalette default_light_palette();
ThemePalette default_dark_palette();

// The palette of one theme side, starting from the default palette of that
// side; the `parse_color` message of the first colour text that is not one.
std::expected<ThemePalette, std::string> derive_palette(const ThemeTokens& tokens, bool dark);

// Levels beyond -2..2 act as -2 or 2; 0 returns the palette as it is.
ThemePalette apply_contrast_level(ThemePalette palette, int level);

}  // namespace vesk::engine
