/*
 * Turns "#RRGGBB" text into HSL, converts between HSL and sRGB, and builds mixing and contrast on
 * those conversions. Mixing goes from HSL to RGB and back, while luminance goes from HSL to RGB
 * and then to linear light. Raising contrast alternates between measuring the ratio and mixing one
 * step further. Nothing is kept between calls, so each result depends only on the arguments.
 */
#include "engine/themes/hsl_color.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

namespace {

constexpr float kRaiseStep = 0.035f;
// Each step leaves 0.965 of the distance to the goal, so after 100 steps about 2.8% of it remains:
// the colour comes close to white or black without quite arriving.
constexpr int kRaiseSteps = 100;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

float clamp_unit(float v) { return std::clamp(v, 0.0f, 1.0f); }

float linear_channel(float v) {
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

}  // namespace

std::expected<HslColor, std::string> parse_color(std::string_view text) {
  // Seven bytes can also be "#" followed by multi-byte characters; those get the "Expected"
  // message, and "Invalid color" is left for ASCII text with a wrong digit.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (text.size() != 7 || text[0] != '#' || !ascii) return std::unexpected("Expected #RRGGBB, got " + std::string(text));
  float channels[3];
  for (int i = 0; i < 3; ++i) {
    const int high = hex_digit(text[1 + 2 * i]);
    const int low = hex_digit(text[2 + 2 * i]);
    if (high < 0 || low < 0) return std::unexpected("Invalid color " + std::string(text));
    // Two digits make one byte, scaled to 0..1: "80" is 8 * 16 + 0 = 128, which becomes about
    // 0.502.
    channels[i] = static_cast<float>(high * 16 + low) / 255.0f;
  }
  return rgb_to_hsl(channels[0], channels[1], channels[2], 1.0f);
}

HslColor rgb_to_hsl(float r, float g, float b, float a) {
  const float max = std::max(std::max(r, g), b);
  const float min = std::min(std::min(r, g), b);
  const float l = (max + min) / 2.0f;
  const float d = max - min;
  float s = 0.0f;
  // Black and white are left at saturation 0, because the divisor would be 0 for them. Otherwise
  // the range is measured against the widest one possible at this lightness: channels 1, 0.5, 0.5
  // have l 0.75 and d 0.5, so s is 0.5 / 0.5 = 1.
  if (l != 0.0f && l != 1.0f) s = l < 0.5f ? d / (2.0f * l) : d / (2.0f - 2.0f * l);
  float h = 0.0f;
  if (d != 0.0f) {
    if (max == r) {
      // fmod keeps the sign of its first argument, so hues between magenta and red come out
      // negative and need a full turn added: channels 1, 0, 0.5 give -0.5, then 5.5, then a hue of
      // about 0.917.
      h = std::fmod((g - b) / d, 6.0f);
      if (h < 0.0f) h += 6.0f;
      h /= 6.0f;
    } else if (max == g) {
      h = ((b - r) / d + 2.0f) / 6.0f;
    } else {
      h = ((r - g) / d + 4.0f) / 6.0f;
    }
  }
  return {h, s, l, a};
}

RgbColor hsl_to_rgb(const HslColor& color) {
  const float c = color.s * (1.0f - std::fabs(2.0f * color.l - 1.0f));
  const float hh = color.h * 6.0f;
  // The middle channel rises and falls within each pair of sectors. A hue of 0.25 gives hh 1.5 and
  // x = c / 2, and sector 1 then sets green to c and red to half of it.
  const float x = c * (1.0f - std::fabs(hh - 2.0f * std::trunc(hh / 2.0f) - 1.0f));
  const float m = color.l - c / 2.0f;
  float r = 0, g = 0, b = 0;
  // Sector 6 is a hue of exactly 1, which is red like 0.
  switch (static_cast<int>(std::floor(hh))) {
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    case 5: r = c, b = x; break;
    default: r = c, g = x; break;
  }
  // Rounding can push a sum slightly outside 0..1, which the clamp takes back.
  return {clamp_unit(r + m), clamp_unit(g + m), clamp_unit(b + m)};
}

// The straight line is drawn in RGB because hues are angles and would pass through unrelated
// colours on the way. The result has been through both conversions, so even at t = 0 its last bits
// may differ from `a`, and a grey comes back with hue and saturation 0.
HslColor mix_colors(const HslColor& a, const HslColor& b, float t) {
  const RgbColor x = hsl_to_rgb(a);
  const RgbColor y = hsl_to_rgb(b);
  return rgb_to_hsl(x.r + t * (y.r - x.r), x.g + t * (y.g - x.g), x.b + t * (y.b - x.b), a.a + t * (b.a - a.a));
}

float relative_luminance(const HslColor& color) {
  const RgbColor c = hsl_to_rgb(color);
  return 0.2126f * linear_channel(c.r) + 0.7152f * linear_channel(c.g) + 0.0722f * linear_channel(c.b);
}

float contrast_ratio(const HslColor& a, const HslColor& b) {
  const float la = relative_luminance(a);
  const float lb = relative_luminance(b);
  // Putting the lighter one on top makes the order of the arguments irrelevant. The 0.05 keeps the
  // divisor above zero: white on black is 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

HslColor raise_contrast(HslColor color, const HslColor& background, float target) {
  // The goal is chosen once, from the background alone, so the colour never turns back halfway.
  // Both goals have alpha 1, so a translucent colour also grows more opaque with each step.
  const HslColor goal = relative_luminance(background) < 0.3f ? kWhite : kBlack;
  for (int step = 0; step < kRaiseSteps; ++step) {
    // Tested before mixing, so a colour that already meets the target is returned bit for bit. The
    // colour after the last step is returned without another test.
    if (contrast_ratio(color, background) >= target) break;
    color = mix_colors(color, goal, kRaiseStep);
  }
  return color;
}

}  // namespace vesk::engine
