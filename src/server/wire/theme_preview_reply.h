#pragma once
// The reply of previewTheme: the interface's CSS variables for the theme
// (null when they cannot be derived) and the theme's problem (null when it
// has none). A theme with a problem is still a reply, never an error.

#include <map>
#include <optional>
#include <string>

#include "engine/themes/theme_payload.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::server {

struct PreviewThemeResult {
  std::optional<std::map<std::string, std::string>> vars;
  std::optional<std::string> error;

  static PreviewThemeResult from(engine::ThemePreview preview) {
    return {std::move(preview.vars), std::move(preview.error)};
  }
};

VESK_REPLY_TYPE(PreviewThemeResult);

}  // namespace vesk::server
