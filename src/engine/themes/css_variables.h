#pragma once
// The "--vesk-" CSS custom properties the front end paints itself with.

#include <map>
#include <string>

#include "engine/themes/theme_palette.h"

namespace vesk::engine {

// Property name to value, in byte order of the names (54 entries).
using CssProperties = std::map<std::string, std::string>;

// The 54 properties of a palette: "#RRGGBB" for each, "#RRGGBBAA" for the
// four that carry an alpha; the ink overlays are not written.
CssProperties css_variables(const ThemePalette& palette);

// "#RRGGBB" in upper case; the alpha is ignored.
std::string hsl_to_hex(const HslColor& color);

// Faint text made readable: where it stands out more than muted text it
// becomes muted, then it is raised to 4.5:1 against each background it is
// drawn on, in turn; the grip hover colour follows it.
ThemePalette ensure_faint_contrast(ThemePalette palette);

}  // namespace vesk::engine
