#pragma once
// Exporting one theme to a theme file at a path the owner chose
// ("writeThemeFile").

#include <filesystem>
#include <string_view>

#include "core/error/vesk_error.h"
#include "engine/settings/theme_definition.h"

namespace vesk::engine {

// Checks the path (absolute, a ".json" name outside the program's own
// folders, found from `store_path`), then the theme, then writes the theme
// file through a temporary file beside the destination, replacing a file
// there only when `overwrite`. No temporary file is left behind. Every
// failure is of kind Other, which the reply reports as "refused".
// Blocking: call it from the blocking pool.
core::Result<void> write_theme_file(std::string_view path, const ThemeDefinition& definition, bool overwrite,
                                    const std::filesystem::path& store_path);

// The theme file's text: "id", "name", "light", "dark", two spaces of
// indentation per level, no line break after the closing brace.
std::string theme_file_text(const ThemeDefinition& definition);

}  // namespace vesk::engine
