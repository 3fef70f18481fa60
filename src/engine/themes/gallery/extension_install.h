#pragma once
// Installing the colour themes of one exact version of a gallery extension
// ("installThemeExtension"): the package is downloaded, proved by its
// published SHA-256, matched against the extension and licence the owner
// saw, opened under limits and its themes converted. Nothing is stored.

#include <string>
#include <string_view>
#include <vector>

#include "core/error/vesk_error.h"
#include "engine/settings/theme_definition.h"
#include "engine/themes/gallery/gallery_client.h"

namespace vesk::engine {

inline constexpr std::size_t kPackageDownloadLimit = 20'971'520;
inline constexpr std::size_t kChecksumLimit = 256;
inline constexpr std::size_t kPackageThemeLimit = 40;

struct InstallThemeExtensionResult {
  // New themes, each with a fresh id, in the package's order.
  std::vector<ThemeDefinition> added;
  // The ids of built-in or custom themes that the package only repeats.
  std::vector<std::string> existing_ids;
};

// `custom_themes` is a copy of the owner's. Every failure is of kind Other.
// Blocking.
core::Result<InstallThemeExtensionResult> install_theme_extension(std::string_view namespace_name,
                                                                  std::string_view name, std::string_view version,
                                                                  const std::vector<ThemeDefinition>& custom_themes);
core::Result<InstallThemeExtensionResult> install_theme_extension(const GalleryClient& client,
                                                                  std::string_view namespace_name,
                                                                  std::string_view name, std::string_view version,
                                                                  const std::vector<ThemeDefinition>& custom_themes);

// The SHA-256 digest of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// "That extension package could not be read" with the detail.
core::VeskError package_read_error(std::string detail);

}  // namespace vesk::engine
