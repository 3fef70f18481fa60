#pragma once
// The five theme methods of the shell-extras family as the engine answers
// them: the checks of their texts, in order, and their work. The method arm
// turns a refusal and an error of kind Other into a "refused" reply.
// None of them changes the settings.

#include <optional>
#include <string>
#include <string_view>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/settings/theme_definition.h"
#include "engine/themes/gallery/extension_install.h"
#include "engine/themes/gallery/gallery_search.h"
#include "engine/themes/theme_file_import.h"
#include "engine/themes/theme_payload.h"

namespace vesk::engine {

struct EngineState;

// "{label} can be at most {max} characters" for the first text over its
// limit, counted in characters; none when all fit.
std::optional<std::string> preview_theme_refusal(const ThemeDefinition& definition);
std::optional<std::string> read_theme_file_refusal(std::string_view path);
std::optional<std::string> write_theme_file_refusal(std::string_view path, const ThemeDefinition& definition);
std::optional<std::string> search_theme_gallery_refusal(std::string_view query);
std::optional<std::string> install_theme_extension_refusal(std::string_view namespace_name, std::string_view name,
                                                           std::string_view version);

// previewTheme: on the request task, with the appearance of the cached
// settings. A theme that cannot be shown answers its problem, never an error.
ThemePreview preview_theme_method(const EngineState& engine, const ThemeDefinition& definition, bool system_dark);

// The others: the settings copied first (for the custom themes), the work
// on the blocking pool.
base::Async<core::Result<ThemeFileRead>> read_theme_file_method(const EngineState& engine, std::string path);
base::Async<core::Result<void>> write_theme_file_method(const EngineState& engine, std::string path,
                                                        ThemeDefinition definition, bool overwrite);
// The gallery's two wait on the runtime instead, and end at once when the
// gallery stops (`stop_gallery_requests`). No sort searches by downloads.
base::Async<core::Result<std::vector<ThemeExtension>>> search_theme_gallery_method(
    std::string query, std::optional<ThemeGallerySort> sort);
base::Async<core::Result<InstallThemeExtensionResult>> install_theme_extension_method(const EngineState& engine,
                                                                                      std::string namespace_name,
                                                                                      std::string name,
                                                                                      std::string version);

}  // namespace vesk::engine
