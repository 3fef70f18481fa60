#pragma once
// The CSS properties of the owner's chosen theme ("getTheme") and of a theme
// being edited or considered ("previewTheme").

#include <optional>
#include <string>

#include "engine/settings/settings.h"
#include "engine/themes/css_variables.h"

namespace vesk::engine {

struct EngineState;

// The properties for the appearance settings: the side their mode picks
// (the system's when they follow it), the theme by id ("basalt" is always
// the default palettes; then the custom themes, then the built-in ones; an
// unknown id or unreadable colours fall back to basalt), the contrast level,
// readable faint text. Never fails.
CssProperties appearance_css_variables(const AppearanceSettings& appearance, bool system_dark);

// `appearance_css_variables` of the cached settings, built under the
// settings lock.
CssProperties theme_payload(const EngineState& engine, bool system_dark);

// Either properties with the theme's problem if it has one (its palette
// passes at the owner's contrast level, but the theme as a whole is refused),
// or no properties and the problem (a colour text, or a failing contrast at
// the owner's level).
struct ThemePreview {
  std::optional<CssProperties> vars;
  std::optional<std::string> error;
};

ThemePreview preview_theme(const AppearanceSettings& appearance, const ThemeDefinition& definition,
                           bool system_dark);

}  // namespace vesk::engine
