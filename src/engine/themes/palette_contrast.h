#pragma once
// The readability rules every theme taken from outside must meet, and the
// check of a whole theme.

#include <optional>
#include <string>

#include "engine/settings/theme_definition.h"
#include "engine/themes/theme_palette.h"

namespace vesk::engine {

// The message of the first foreground/background pair of the palette whose
// WCAG contrast ratio is below its minimum; none when all pass.
std::optional<std::string> check_palette_contrast(const ThemePalette& palette);

// The name (1 to 60 characters, not blank), then the id (not blank), then
// each side's palette at the contrast levels -2, 0 and 2, light side first;
// the first problem's message, or none for an acceptable theme.
std::optional<std::string> validate_theme(const ThemeDefinition& theme);

}  // namespace vesk::engine
