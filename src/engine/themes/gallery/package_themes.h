#pragma once
// The colour themes inside an extension package: an entry's path resolved
// safely under "extension/", its theme file read with the files it includes,
// and the side it converts into.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "core/error/vesk_error.h"
#include "engine/themes/gallery/extension_package.h"
#include "engine/themes/vscode_theme.h"

namespace vesk::engine {

// The entry's own file is depth 0; eight includes below it are allowed.
inline constexpr std::size_t kIncludeDepthLimit = 9;
// The bytes of one theme file and the files it includes, together: what
// one conversion may parse, so that a package within its own limits
// cannot make the app hold many times its size.
inline constexpr std::size_t kThemeChainBytes = 8 * 1024 * 1024;
// The same for every chain of one install together: a file that many
// entries' files include is parsed once for each, and this bounds the work.
inline constexpr std::size_t kInstallThemeBytes = 32 * 1024 * 1024;

// Asked between files: true once the work should end.
using ThemeReadStop = std::function<bool()>;

// One entry of "/contributes/themes": its "path", with `label` (when not
// empty) as the name and its "uiTheme" as the type. The fallback name is the
// display name, or the extension's name when that is empty.
std::expected<ImportedSide, std::string> extension_theme_side(const base::json::Value& entry,
                                                              const ExtensionPackage& package, std::string_view label,
                                                              std::string_view display_name,
                                                              std::string_view extension_name);

// `path` ("/" or "\" separated) against `base` (ending in "/"), "." and ".."
// applied; never above the package's first folder, and always under
// "extension".
std::expected<std::string, std::string> resolve_package_path(std::string_view path, std::string_view base);

// The theme file at `path` merged with the chain of files it includes: the
// including file's colours and token rules win over the included ones. A
// file already on the chain fails at once as nesting too deeply. Each file's
// bytes go once parsed, and each is merged into what was read before it, so
// only the merged value and one file are held at a time.
std::expected<base::json::Value, std::string> load_package_theme(const ExtensionPackage& package,
                                                                 std::string_view path, std::size_t depth,
                                                                 const ThemeReadStop& stop = {});

// One entry of the package's theme list, with its trimmed label.
struct PackageThemeEntry {
  const base::json::Value* entry = nullptr;
  std::string label;
};

// `extension_theme_side` of every entry, in their order, with each theme
// file read once however many entries name it. Entries left when `stop`
// says so fail.
std::vector<std::expected<ImportedSide, std::string>> extension_theme_sides(
    const std::vector<PackageThemeEntry>& entries, const ExtensionPackage& package, std::string_view display_name,
    std::string_view extension_name, const ThemeReadStop& stop = {});

// "None of that extension's color themes could be imported" with the reasons.
core::VeskError no_theme_imported_error(std::string reasons);
// "A theme in that extension does not pass VESK's contrast checks".
core::VeskError theme_contrast_error(std::string message);

}  // namespace vesk::engine
