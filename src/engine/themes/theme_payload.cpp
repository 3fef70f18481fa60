/*
 * Resolves appearance settings to one side of one theme and turns its palette into CSS properties.
 * The chosen theme and a previewed one take the same path: pick the side, derive the palette,
 * apply the contrast level, correct the faint text, write the properties. They differ on failure,
 * where the chosen theme falls back to a default palette and the preview returns the problem.
 */
#include "engine/themes/theme_payload.h"

#include <mutex>

#include "engine/settings/settings_cache.h"
#include "engine/state/engine_state.h"
#include "engine/themes/builtin_themes.h"
#include "engine/themes/palette_contrast.h"

namespace vesk::engine {

namespace {

bool wants_dark(ThemeMode mode, bool system_dark) {
  switch (mode) {
    case ThemeMode::Dark: return true;
    case ThemeMode::Light: return false;
    case ThemeMode::System: break;
  }
  return system_dark;
}

const ThemeDefinition* find_theme(const std::vector<ThemeDefinition>& themes, const std::string& id) {
  for (const ThemeDefinition& theme : themes) {
    if (theme.id == id) return &theme;
  }
  return nullptr;
}

ThemePalette chosen_palette(const AppearanceSettings& appearance, bool dark) {
  ThemePalette fallback = dark ? default_dark_palette() : default_light_palette();
  if (appearance.theme == "basalt") return fallback;
  const ThemeDefinition* theme = find_theme(appearance.custom_themes, appearance.theme);
  // Declared outside the branch because theme may point into it until the palette is derived.
  // Custom themes are searched first, so one wins over a built-in theme with the same id.
  std::vector<ThemeDefinition> builtin;
  if (!theme) {
    builtin = builtin_themes();
    theme = find_theme(builtin, appearance.theme);
  }
  if (!theme) return fallback;
  auto derived = derive_palette(dark ? theme->dark : theme->light, dark);
  return derived ? std::move(*derived) : std::move(fallback);
}

}  // namespace

CssProperties appearance_css_variables(const AppearanceSettings& appearance, bool system_dark) {
  const bool dark = wants_dark(appearance.mode, system_dark);
  ThemePalette palette = apply_contrast_level(chosen_palette(appearance, dark), appearance.contrast);
  return css_variables(ensure_faint_contrast(std::move(palette)));
}

CssProperties theme_payload(const EngineState& engine, bool system_dark) {
  // Held until the properties are built, since the appearance is passed on by reference.
  std::lock_guard guard(engine.settings->mutex);
  return appearance_css_variables(engine.settings->value.appearance, system_dark);
}

ThemePreview preview_theme(const AppearanceSettings& appearance, const ThemeDefinition& definition,
                           bool system_dark) {
  const bool dark = wants_dark(appearance.mode, system_dark);
  auto derived = derive_palette(dark ? definition.dark : definition.light, dark);
  if (!derived) return {std::nullopt, std::move(derived.error())};
  ThemePalette palette = apply_contrast_level(std::move(*derived), appearance.contrast);
  // Checked before the faint text is corrected, so the verdict concerns the palette as derived and
  // levelled.
  if (auto problem = check_palette_contrast(palette)) return {std::nullopt, std::move(problem)};
  return {css_variables(ensure_faint_contrast(std::move(palette))), validate_theme(definition)};
}

}  // namespace vesk::engine
