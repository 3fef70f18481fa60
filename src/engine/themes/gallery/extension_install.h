#pragma once
// Installing the colour themes of one exact version of a gallery extension
// ("installThemeExtension"): the package is downloaded, proved by its
// published SHA-256, matched against the extension and licence the owner
// saw, opened under limits and its themes converted. Nothing is stored.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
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
// The requests wait on the runtime; the package's checks and conversion run
// on the blocking pool and stop between files once this task is aborted or
// the gallery stops.
base::Async<core::Result<InstallThemeExtensionResult>> install_theme_extension(
    std::string namespace_name, std::string name, std::string version, std::vector<ThemeDefinition> custom_themes);
base::Async<core::Result<InstallThemeExtensionResult>> install_theme_extension(
    GalleryClient client, std::string namespace_name, std::string name, std::string version,
    std::vector<ThemeDefinition> custom_themes);

// What the registry gave for one version: the details' licence and display
// name, the package and its checksum file.
struct DownloadedExtension {
  std::string namespace_name;
  std::string name;
  std::string version;
  std::string license;
  std::string display_name;
  std::string package;
  std::string checksum;
};

// True once the work should end: its asker went, or the app stops.
using StopAsked = std::function<bool()>;

// The install's steps once the bytes are in: size, checksum and integrity,
// the package opened under its limits, the manifest matched, the themes
// converted and compared with `custom_themes`. Blocking.
core::Result<InstallThemeExtensionResult> import_downloaded_extension(const DownloadedExtension& downloaded,
                                                                      const std::vector<ThemeDefinition>& custom_themes,
                                                                      const StopAsked& stop);

// The SHA-256 digest of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// "That extension package could not be read" with the detail.
core::VeskError package_read_error(std::string detail);

}  // namespace vesk::engine
