/*
 * Tests preference and settings patches against fixed limits and returns the first failure as a
 * message, or nothing when the patch passes. Absent lists and members pass untested. Counts are
 * tested before entries, so an oversized list is refused without being walked, and the order of
 * the tests decides which message is seen when several would fail.
 */
#include "engine/settings/patch_checks.h"

#include <fmt/format.h>

#include <cmath>

#include "base/json/number_format.h"
#include "base/text/unicode_text.h"
#include "engine/themes/palette_contrast.h"

namespace vesk::engine {

namespace {

constexpr std::size_t max_chars = 200;
constexpr std::size_t max_custom_themes = 50;

std::string too_long(std::string_view name, std::size_t limit) {
  return fmt::format("{} can be at most {} characters", name, limit);
}

// Shortest decimal text without a trailing ".0".
std::string number_text(float value) {
  // Handled apart so that the messages show fixed words and the ".0" trimming sees finite numbers
  // only; 120.0 becomes "120".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string text = base::json::format_f32(value);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

std::optional<std::string> check_text(std::string_view name, const std::optional<std::string>& text) {
  // Counted in code points, not bytes: 200 two-byte letters take 400 bytes and still pass.
  if (text && base::count_code_points(*text) > max_chars) return too_long(name, max_chars);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_string_set_patch(std::string_view name,
                                                  const std::optional<std::vector<std::string_view>>& list) {
  if (!list) return std::nullopt;
  if (list->size() > max_string_set_entries) {
    return fmt::format("{} can hold at most {} entries", name, max_string_set_entries);
  }
  for (const std::string_view entry : *list) {
    if (base::count_code_points(entry) > max_chars) return too_long(name, max_chars);
  }
  return std::nullopt;
}

std::optional<std::string> check_float_range(std::string_view name, float value, float low, float high) {
  // Both ends are allowed: with limits 80 and 120, 79.5 is refused and 80 passes. The finite test
  // refuses infinity even if a bound is itself infinite.
  if (std::isfinite(value) && value >= low && value <= high) return std::nullopt;
  return fmt::format("{} must be between {} and {}, not {}", name, number_text(low), number_text(high),
                     number_text(value));
}

std::optional<std::string> check_appearance_patch(const SettingsPatchDto& patch) {
  if (!patch.appearance) return std::nullopt;
  const auto& appearance = *patch.appearance;
  if (auto failure = check_text("theme", appearance.theme)) return failure;
  if (auto failure = check_text("interfaceFont", appearance.interface_font)) return failure;
  if (auto failure = check_text("codeFont", appearance.code_font)) return failure;
  if (!appearance.custom_themes) return std::nullopt;
  if (appearance.custom_themes->size() > max_custom_themes) {
    return fmt::format("customThemes can hold at most {} themes", max_custom_themes);
  }
  for (const ThemeDefinition& theme : *appearance.custom_themes) {
    // The id length is tested ahead of validate_theme, so an overlong id is the failure reported.
    if (base::count_code_points(theme.id) > max_chars) return too_long("A theme id", max_chars);
    if (auto failure = validate_theme(theme)) return failure;
  }
  return std::nullopt;
}

}  // namespace vesk::engine
