#pragma once
// Colours as the theme code computes with them, and the colour operations of
// the palette rules and contrast checks. Everything is 32-bit float
// arithmetic: one contrast check compares a colour with a default exactly and
// the others allow 0.001 of slack, so a result computed at another precision
// would pass or fail other themes. This folder is compiled without
// floating-point contraction for the same reason.

#include <expected>
#include <string>
#include <string_view>

namespace vesk::engine {

// Hue in turns (1 behaves as 0), saturation, lightness and alpha, each 0..1.
struct HslColor {
  float h = 0;
  float s = 0;
  float l = 0;
  float a = 1;

  friend bool operator==(const HslColor&, const HslColor&) = default;
};

inline constexpr HslColor kWhite{0, 0, 1, 1};
inline constexpr HslColor kBlack{0, 0, 0, 1};

struct RgbColor {
  float r = 0;
  float g = 0;
  float b = 0;
};

// "#RRGGBB" (either case) at alpha 1; otherwise "Expected #RRGGBB, got {}"
// or, for a non-hex digit, "Invalid color {}", holding the text as given.
std::expected<HslColor, std::string> parse_color(std::string_view text);

HslColor rgb_to_hsl(float r, float g, float b, float a);
// Gamma-encoded sRGB, each channel clamped to 0..1.
RgbColor hsl_to_rgb(const HslColor& color);

// `a` moved toward `b` by `t` (0 gives a, 1 gives b), mixed in sRGB.
HslColor mix_colors(const HslColor& a, const HslColor& b, float t);

// WCAG 2.x relative luminance (alpha ignored) and contrast ratio (1..21).
float relative_luminance(const HslColor& color);
float contrast_ratio(const HslColor& a, const HslColor& b);

// Moves `color` toward white (dark background) or black (light one) in steps
// of 0.035, at most 100, until it has `target` contrast against `background`;
// the colour reached either way.
HslColor raise_contrast(HslColor color, const HslColor& background, float target);

}  // namespace vesk::engine
