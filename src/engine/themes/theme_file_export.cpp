/*
 * Writes a theme out as JSON text and saves it to a path the owner chose. The path is checked
 * first, then the theme, and the text is built only when both have passed. The saving itself is
 * left to the shared document writer, which is given the guarded folders, a number for the
 * temporary name and the wording for system errors.
 */
#include "engine/themes/theme_file_export.h"


#include <atomic>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "base/json/writer.h"
#include "engine/owner_files/owner_file_io.h"
#include "engine/owner_files/owner_path.h"
#include "engine/owner_files/save_path.h"
#include "engine/themes/palette_contrast.h"

namespace vesk::engine {

namespace fs = std::filesystem;
using core::VeskError;

namespace {

// Each theme export takes the next value, so two exports at once never
// share a temporary name.
std::atomic<std::uint64_t> g_save_counter{0};

VeskError not_exported(const std::error_code& ec) { return VeskError::other_with_detail("Could not export theme", ec); }

}  // namespace

// Only the id and name pass through the string writer here; each side is written by the token
// writer, which is handed its member name.
std::string theme_file_text(const ThemeDefinition& definition) {
  std::string out = "{\n  ";
  base::json::write_string(out, "id");
  out += ": ";
  base::json::write_string(out, definition.id);
  out += ",\n  ";
  base::json::write_string(out, "name");
  out += ": ";
  base::json::write_string(out, definition.name);
  out += ",\n  ";
  write_theme_tokens_pretty(out, "light", definition.light);
  out += ",\n  ";
  write_theme_tokens_pretty(out, "dark", definition.dark);
  out += "\n}";
  return out;
}

core::Result<void> write_theme_file(std::string_view path, const ThemeDefinition& definition, bool overwrite,
                                    const fs::path& store_path) {
  if (auto clean = check_owner_path(path); !clean) return clean;
  const std::vector<fs::path> guarded = protected_save_folders(store_path);
  if (!path.starts_with('/')) {
    return core::fail(VeskError::other("The path to save to must be absolute").with_detail(std::string(path)));
  }
  const fs::path destination_path(path);
  // Split only to find out whether the path ends in a file name; the parts are not used further.
  const auto parts = split_save_path(destination_path);
  if (!parts) return core::fail(VeskError::other("The path needs a file name"));
  if (auto checked = check_save_path(destination_path, "json", guarded); !checked) return checked;
  // The import applies the same validation to files in this format, so a theme that could not be
  // read back is refused before anything is written.
  if (auto problem = validate_theme(definition)) return core::fail(VeskError::other(std::move(*problem)));
  // The counter advances only for exports that get this far; a refused path or theme uses up no
  // number.
  return save_document(destination_path, theme_file_text(definition), overwrite, guarded, g_save_counter.fetch_add(1),
                       not_exported);
}

}  // namespace vesk::engine
