#pragma once
// VS Code colour themes turned into sides of our own themes: the workbench
// colours and TextMate token rules read into five interface colours and the
// code colours, the side repaired until it passes the contrast checks, and
// sides paired light with dark into whole themes.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "engine/settings/theme_definition.h"
#include "engine/themes/hsl_color.h"

namespace vesk::engine {

// One converted VS Code document.
struct ImportedSide {
  std::string name;  // at most 60 characters
  ThemeTokens tokens;
  bool dark = false;  // the surface's relative luminance is below 0.3
};

// "#RGB", "#RGBA", "#RRGGBB" or "#RRGGBBAA" with blanks around; a colour with
// an alpha below 255 is laid over `background` when one is given (otherwise
// the alpha is dropped). Anything else, a JSON value that is not a string
// included, gives nothing.
std::optional<HslColor> parse_vscode_color(const base::json::Value* value,
                                           const std::optional<HslColor>& background);

// The foreground of the token rule that best matches the first of `wanted`
// that any rule matches: an equal selector beats a narrower one, which beats
// a broader one; at equal grades the earlier rule wins. `rules` that is not
// an array holds no rules.
std::optional<HslColor> token_scope_color(std::span<const std::string_view> wanted, const base::json::Value& rules,
                                          const HslColor& background);

// One side from a VS Code document; `type` (an extension's "uiTheme")
// stands in for the document's "type". The error is the document's shape or
// the contrast check the repair could not satisfy.
std::expected<ImportedSide, std::string> convert_vscode_side(const base::json::Value& document,
                                                             std::string_view fallback_name,
                                                             std::optional<std::string_view> type);

// Nudges the accent, then the ink, then the side and line colours toward
// readability, at most 80 steps; the last failing check's message when they
// still fail.
std::expected<ThemeTokens, std::string> repair_side_contrast(ThemeTokens side, bool dark);

// The first built-in theme's side of the wanted kind wearing `accent`,
// repaired; the built-in side as it is when the repair fails.
ThemeTokens complement_side(bool dark, std::string_view accent);

// The name without its words "dark" and "light" (ASCII case ignored, leading
// and trailing punctuation of a word ignored): "Solarized (Light)" gives
// "Solarized".
std::string theme_base_name(std::string_view name);

// Light and dark sides paired by name, then the rest paired in order; a side
// without a partner takes the first side of the other kind, or a complement.
// Each theme gets a new id, and repeated names are numbered.
std::vector<ThemeDefinition> group_sides_into_themes(const std::vector<ImportedSide>& sides);

// "custom-" and a new random UUID.
std::string new_custom_theme_id();

// One VS Code document's text (comments and trailing commas allowed) as a
// whole theme with the id given, checked by `validate_theme`.
std::expected<ThemeDefinition, std::string> import_vscode_theme_text(std::string_view text,
                                                                     std::string_view fallback_name,
                                                                     std::string id);

}  // namespace vesk::engine
