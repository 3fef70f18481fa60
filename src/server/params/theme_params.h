#pragma once
// The params of the theme methods: previewing a definition
// ("previewTheme"), reading and writing theme files ("readThemeFile",
// "writeThemeFile") and searching the public gallery ("searchThemeGallery").
// None of `systemDark`, `overwrite` and `sort` is given a default here: the
// methods give none its meaning.

#include <cstdint>
#include <optional>

#include "server/params/params_type.h"
#include "server/params/text.h"
#include "server/params/theme_definition_dto.h"

namespace vesk::server::params {

enum class ThemeGallerySort : std::uint8_t { Downloads, Rating, Newest, Relevance };

struct PreviewThemeParams {
  ThemeDefinitionDto definition;
  std::optional<bool> system_dark;

  friend bool operator==(const PreviewThemeParams&, const PreviewThemeParams&) = default;
};

struct ReadThemeFileParams {
  Text path;

  friend bool operator==(const ReadThemeFileParams&, const ReadThemeFileParams&) = default;
};

struct WriteThemeFileParams {
  Text path;
  ThemeDefinitionDto definition;
  std::optional<bool> overwrite;

  friend bool operator==(const WriteThemeFileParams&, const WriteThemeFileParams&) = default;
};

struct SearchThemeGalleryParams {
  Text query;
  std::optional<ThemeGallerySort> sort;

  friend bool operator==(const SearchThemeGalleryParams&, const SearchThemeGalleryParams&) = default;
};

VESK_PARAMS_TYPE(ThemeGallerySort);
VESK_PARAMS_TYPE(PreviewThemeParams);
VESK_PARAMS_TYPE(ReadThemeFileParams);
VESK_PARAMS_TYPE(WriteThemeFileParams);
VESK_PARAMS_TYPE(SearchThemeGalleryParams);

}  // namespace vesk::server::params
