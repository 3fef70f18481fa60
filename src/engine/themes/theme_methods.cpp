/*
 * Connects the engine's theme requests to the code that does the work, and holds the limits on the
 * text they may carry. The refusal functions return a message for the first text that is too long;
 * the methods do not call them, so that check belongs to the caller. File methods gather what they
 * need from the engine and then move to the blocking pool. Gallery methods race their work against
 * the app's stop signal.
 */
#include "engine/themes/theme_methods.h"

#include <fmt/format.h>

#include "base/async/cancel_handle.h"
#include "base/runtime/run_blocking.h"
#include "base/text/unicode_text.h"
#include "engine/settings/settings_cache.h"
#include "engine/state/engine_state.h"
#include "engine/store/store.h"
#include "engine/themes/gallery/gallery_rules.h"
#include "engine/themes/theme_file_export.h"

namespace vesk::engine {

namespace {

// Counted in code points, like the limits on names and ids, so a path outside ASCII may take more
// bytes than this.
constexpr std::size_t kPathChars = 4096;
constexpr std::size_t kTextChars = 200;

struct Limit {
  std::string_view text;
  std::string_view label;
  std::size_t max;
};

// Limits are tested in the order given, so the order of the list decides which text is named when
// several are too long. The texts are only viewed, which is enough because the list does not
// outlive the call.
std::optional<std::string> first_refusal(std::initializer_list<Limit> limits) {
  for (const Limit& limit : limits) {
    // The maximum itself is allowed: a search of 200 characters passes and one of 201 is refused.
    if (base::count_code_points(limit.text) > limit.max) {
      return fmt::format("{} can be at most {} characters", limit.label, limit.max);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> preview_theme_refusal(const ThemeDefinition& definition) {
  // Wider than the 60 characters a valid theme name may have: this only bounds the size of the
  // request, and says nothing about whether the theme is acceptable.
  return first_refusal({{definition.id, "A theme id", kTextChars}, {definition.name, "The theme name", kTextChars}});
}

std::optional<std::string> read_theme_file_refusal(std::string_view path) {
  return first_refusal({{path, "The path", kPathChars}});
}

std::optional<std::string> write_theme_file_refusal(std::string_view path, const ThemeDefinition& definition) {
  return first_refusal({{path, "The path", kPathChars},
                        {definition.id, "A theme id", kTextChars},
                        {definition.name, "The theme name", kTextChars}});
}

std::optional<std::string> search_theme_gallery_refusal(std::string_view query) {
  return first_refusal({{query, "The search", kTextChars}});
}

std::optional<std::string> install_theme_extension_refusal(std::string_view namespace_name, std::string_view name,
                                                           std::string_view version) {
  return first_refusal({{namespace_name, "The publisher", kTextChars},
                        {name, "The extension", kTextChars},
                        {version, "The version", kTextChars}});
}

ThemePreview preview_theme_method(const EngineState& engine, const ThemeDefinition& definition, bool system_dark) {
  const Settings settings = current_settings(engine);
  return preview_theme(settings.appearance, definition, system_dark);
}

base::Async<core::Result<ThemeFileRead>> read_theme_file_method(const EngineState& engine, std::string path) {
  // The settings are read here, before the move to the pool. The lambda owns the path and its list
  // of custom themes, so the blocking thread never touches the engine, and a settings change
  // during the read does not affect it.
  auto work = [path = std::move(path), custom = current_settings(engine).appearance.custom_themes] {
    return read_theme_file(path, custom);
  };
  co_return co_await base::run_blocking(std::move(work));
}

base::Async<core::Result<void>> write_theme_file_method(const EngineState& engine, std::string path,
                                                        ThemeDefinition definition, bool overwrite) {
  // Everything the export needs is captured by value, the store's path included, because the work
  // runs on another thread while this coroutine is suspended.
  auto work = [path = std::move(path), definition = std::move(definition), overwrite,
               store_path = engine.store->path()] { return write_theme_file(path, definition, overwrite, store_path); };
  co_return co_await base::run_blocking(std::move(work));
}

// Gallery work waits on the runtime and ends with the app: once it stops,
// what is in flight is cut short and what is queued never starts.
base::Async<core::Result<std::vector<ThemeExtension>>> search_theme_gallery_method(
    std::string query, std::optional<ThemeGallerySort> sort) {
  // Without a chosen sort the results are ordered by downloads.
  auto search = search_theme_gallery(std::move(query), sort.value_or(ThemeGallerySort::Downloads));
  auto found = co_await base::until_cancelled(gallery_stop(), std::move(search));
  // An empty `found` means that the stop came first. A failure of the search itself arrives inside
  // the value and is passed on unchanged below.
  if (!found) co_return core::fail(gallery_unavailable("search", "the app is stopping"));
  co_return std::move(*found);
}

base::Async<core::Result<InstallThemeExtensionResult>> install_theme_extension_method(const EngineState& engine,
                                                                                      std::string namespace_name,
                                                                                      std::string name,
                                                                                      std::string version) {
  auto install = install_theme_extension(std::move(namespace_name), std::move(name), std::move(version),
                                         current_settings(engine).appearance.custom_themes);
  // Two layers come back here as well: the outer one tells whether the install ran to its end, the
  // inner one whether it succeeded.
  auto installed = co_await base::until_cancelled(gallery_stop(), std::move(install));
  if (!installed) co_return core::fail(gallery_unavailable("download", "the app is stopping"));
  co_return std::move(*installed);
}

}  // namespace vesk::engine
