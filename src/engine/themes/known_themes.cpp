/*
 * Joins the built-in and custom themes into one list and searches that list for a theme of equal
 * content.
 */
#include "engine/themes/known_themes.h"

namespace vesk::engine {

std::vector<ThemeDefinition> known_themes(std::vector<ThemeDefinition> builtins,
                                          const std::vector<ThemeDefinition>& custom_themes) {
  builtins.insert(builtins.end(), custom_themes.begin(), custom_themes.end());
  return builtins;
}

std::optional<ThemeDefinition> find_equal_theme(const std::vector<ThemeDefinition>& known,
                                                const ThemeDefinition& theme) {
  for (const ThemeDefinition& candidate : known) {
    // The id is left out, so a theme under a fresh id still matches. The earliest match wins,
    // which favours built-ins.
    if (candidate.name == theme.name && candidate.light.eq(theme.light) && candidate.dark.eq(theme.dark)) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace vesk::engine
