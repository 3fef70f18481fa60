#pragma once
// The replies of readThemeFile, searchThemeGallery and installThemeExtension,
// and a theme as replies carry it (ThemeDefinitionDto: id, name, light,
// dark; each side's "code" null when it has no code colours).

#include <optional>
#include <string>
#include <vector>

#include "engine/settings/theme_definition.h"
#include "engine/themes/gallery/extension_install.h"
#include "engine/themes/gallery/gallery_search.h"
#include "engine/themes/theme_file_import.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::server {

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
VESK_REPLY_TYPE(engine::ThemeExtension);
VESK_REPLY_TYPE(ReadThemeFileResult);
VESK_REPLY_TYPE(SearchThemeGalleryResult);
VESK_REPLY_TYPE(engine::InstallThemeExtensionResult);

}  // namespace vesk::server
