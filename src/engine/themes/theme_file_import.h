#pragma once
// Reading a colour theme from a file the owner chose ("readThemeFile"):
// our own theme format first, then a VS Code colour theme.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/json/parse.h"
#include "core/error/vesk_error.h"
#include "engine/connection_import/open_file_nofollow.h"
#include "engine/settings/theme_definition.h"

namespace vesk::engine {

inline constexpr std::uint64_t kThemeFileLimit = 1024 * 1024;

struct ThemeFileRead {
  // Always with a new "custom-" id, whatever the file held.
  ThemeDefinition definition;
  // The built-in or custom theme with the same name and colours.
  std::optional<std::string> existing_id;
};

// What the strict reader of our own format refused: a syntax error with its
// place, or the members leading to a content error.
struct ThemeJsonError {
  std::optional<base::json::ParseError> syntax;
  std::vector<std::string> path;
};

// Reads the theme file at the absolute `path` (not through a link, at most
// 1 MiB, UTF-8). `custom_themes` is a copy of the owner's, for the existing
// id. Every failure is of kind Other. Blocking: call it from the blocking pool.
core::Result<ThemeFileRead> read_theme_file(std::string_view path, const std::vector<ThemeDefinition>& custom_themes);

// The strict reading of our own format, with the failure's place.
std::expected<ThemeDefinition, ThemeJsonError> read_theme_definition_located(std::string_view text);

std::string theme_json_error_message(const ThemeJsonError& error);

core::VeskError theme_open_error(std::string_view file_name, const connection_import::OpenFailure& failure);
core::VeskError theme_read_error(const std::error_code& error);

}  // namespace vesk::engine
