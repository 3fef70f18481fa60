#pragma once  // Notes on this area: docs/engine/themes.md
// The themes the owner already has, against which an imported theme is
// told apart from a copy.

#include <optional>
#include <vector>

#include "engine/settings/theme_definition.h"

namespace vesk::engine {

// `builtins` in their order, then copies of `custom_themes` in theirs.
std::vector<ThemeDefinition> known_themes(std::vector<ThemeDefinition> builtins,
                                          const std::vector<ThemeDefinition>& custom_themes);

// The first known theme whose name equals the theme's byte for byte and whose
// light and dark sides both equal the theme's.
std::optional<ThemeDefinition> find_equal_theme(const std::vector<ThemeDefinition>& known,
                                                const ThemeDefinition& theme);

}  // namespace vesk::engine
