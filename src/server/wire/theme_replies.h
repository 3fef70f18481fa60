#pragma once
// Colour themes as replies carry them: a theme definition (`customThemes`
// of the settings, the "themes" list, theme files; each side's "code" left
// out when the theme gives no code colours), the "themes", "previewTheme",
// readThemeFile, searchThemeGallery and installThemeExtension replies, and
// the "getTheme" property map. The definition writes the engine's own
// record, so the params reader reads it back.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "engine/settings/theme_definition.h"
#include "engine/themes/gallery/extension_install.h"
#include "engine/themes/gallery/gallery_search.h"
#include "engine/themes/theme_file_import.h"
#include "engine/themes/theme_payload.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::server {

using ThemeDefinitionDto = engine::ThemeDefinition;
using ThemeTokensDto = engine::ThemeTokens;
using CodeTokensDto = engine::CodeTokens;

// themes.
struct ThemesResult {
  std::vector<ThemeDefinitionDto> builtin;
  std::vector<ThemeDefinitionDto> custom;
};

// previewTheme: "vars" (members in byte order of their names) and "error",
// each null when absent.
using PreviewThemeResult = engine::ThemePreview;

// getTheme: the CSS property map of `theme_payload` written as the object
// itself, members in byte order of their names.
using ThemePayloadResult = engine::CssProperties;
base::json::Value theme_payload_reply(const ThemePayloadResult& payload);

struct ReadThemeFileResult {
  engine::ThemeDefinition definition;
  std::optional<std::string> existing_id;

  static ReadThemeFileResult from(engine::ThemeFileRead read) {
    return {std::move(read.definition), std::move(read.existing_id)};
  }
};

// ThemeExtensionDto is the search's own record, key for key.
struct SearchThemeGalleryResult {
  std::vector<engine::ThemeExtension> extensions;
};

VESK_REPLY_TYPE(engine::CodeTokens);
VESK_REPLY_TYPE(engine::ThemeTokens);
VESK_REPLY_TYPE(engine::ThemeDefinition);
VESK_REPLY_TYPE(ThemesResult);
VESK_REPLY_TYPE(engine::ThemePreview);
VESK_REPLY_TYPE(engine::ThemeExtension);
VESK_REPLY_TYPE(ReadThemeFileResult);
VESK_REPLY_TYPE(SearchThemeGalleryResult);
VESK_REPLY_TYPE(engine::InstallThemeExtensionResult);

}  // namespace vesk::server
