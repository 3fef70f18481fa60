#include "engine/themes/theme_file_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "base/json/writer.h"
#include "engine/owner_files/atomic_save.h"
#include "engine/owner_files/owner_file_io.h"
#include "engine/owner_files/owner_path.h"
#include "engine/owner_files/save_path.h"
#include "engine/owner_files/stale_parts.h"
#include "engine/themes/palette_contrast.h"

namespace vesk::engine {

namespace fs = std::filesystem;
using core::VeskError;

namespace {

// Each theme export takes the next value, so two exports at once never
// share a temporary name.
std::atomic<std::uint64_t> g_save_counter{0};

std::error_code last_error() { return {errno, std::system_category()}; }

VeskError not_exported(const std::error_code& ec) { return VeskError::other_with_detail("Could not export theme", ec); }

}  // namespace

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

core::Result<void> write_theme_export(const fs::path& temp, std::string_view bytes, bool overwrite,
                                      const fs::path& destination, std::string_view file_name) {
  // A replaced file keeps its permissions; a new one gets the process's.
  if (std::error_code ec = write_new_synced_file(temp, bytes, document_mode(destination))) {
    return core::fail(not_exported(ec));
  }
  if (!overwrite) return write_file_atomically(temp, destination);
  struct stat st {};
  if (::lstat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return core::fail(VeskError::other(fmt::format("{} is a folder", file_name)));
  }
  if (std::rename(temp.c_str(), destination.c_str()) != 0) return core::fail(not_exported(last_error()));
  return {};
}

core::Result<void> write_theme_file(std::string_view path, const ThemeDefinition& definition, bool overwrite,
                                    const fs::path& store_path) {
  if (auto clean = check_owner_path(path); !clean) return clean;
  const std::vector<fs::path> guarded = protected_save_folders(store_path);
  if (!path.starts_with('/')) {
    return core::fail(VeskError::other("The path to save to must be absolute").with_detail(std::string(path)));
  }
  const fs::path destination_path(path);
  const auto parts = split_save_path(destination_path);
  if (!parts) return core::fail(VeskError::other("The path needs a file name"));
  const std::string name = file_name_text(parts->file_name);
  if (auto checked = check_save_path(destination_path, "json", guarded); !checked) return checked;
  if (auto problem = validate_theme(definition)) return core::fail(VeskError::other(std::move(*problem)));
  const std::string bytes = theme_file_text(definition);
  auto folder = check_save_target(destination_path, name, overwrite);
  if (!folder) return core::fail(std::move(folder.error()));
  sweep_stale_parts(*folder, name);
  const fs::path temp = temp_save_path(*folder, name, g_save_counter.fetch_add(1));
  auto written = write_theme_export(temp, bytes, overwrite, *folder / parts->file_name, name);
  ::unlink(temp.c_str());
  return written;
}

}  // namespace vesk::engine
