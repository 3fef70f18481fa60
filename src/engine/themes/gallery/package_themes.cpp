/*
 * Turns the theme entries of an extension's manifest into imported sides. Each entry's path is
 * resolved inside the package, the file and the chain of files it includes are read and merged
 * from the top down, and the result is named and converted. Entries that share a file share one
 * read. Two byte budgets, one per chain and one for the whole call, are lowered as files are read,
 * and a stop callback is asked between reads. An entry that fails carries its own error text and
 * does not end the others.
 */
#include "engine/themes/gallery/package_themes.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/text/utf8.h"
#include "engine/settings/lenient_json.h"

namespace vesk::engine {

namespace {

using base::json::Value;

constexpr std::size_t kPackagePathBytes = 1024;

const Value* member(const Value& value, std::string_view key) {
  const auto* object = value.if_object();
  return object ? object->find(key) : nullptr;
}

}  // namespace

// Joins `path` to the folder `base` and returns a path in one normal form that begins with
// "extension". With base "extension/a/", the path "../themes/./dark.json" drops "a" and gives
// "extension/themes/dark.json". Callers compare these results as text to find repeated files, so
// two spellings of one path must come out alike.
std::expected<std::string, std::string> resolve_package_path(std::string_view path, std::string_view base) {
  if (path.size() > kPackagePathBytes || path.find('\0') != std::string_view::npos || path.starts_with('/') ||
      (path.size() >= 2 && path[1] == ':')) {
    return std::unexpected("a theme path is not a safe package path");
  }
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start < base.size();) {
    std::size_t end = base.find('/', start);
    if (end == std::string_view::npos) end = base.size();
    if (end > start) parts.push_back(base.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t start = 0; start <= path.size();) {
    // A backslash in `path` separates folders just as "/" does, so "..\x" is seen as a step up and
    // not as a file name. `base` is split at "/" alone.
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // The first part is the package root and is never popped: with base "extension/", the path
      // "../x" fails here.
      if (parts.size() <= 1) return std::unexpected("a theme path leaves the extension");
      parts.pop_back();
      continue;
    }
    parts.push_back(piece);
  }
  std::string out;
  // An empty `base` leaves `parts` without the root folder, so it is put in front unless the path
  // already names it.
  if (parts.empty() || parts.front() != "extension") out = "extension";
  for (std::string_view part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

namespace {

constexpr std::string_view kStopped = "the install was stopped";

// Merges `included` under `merged` (the files above it on the chain, already
// merged): its colours first with the ones above set over them, the rules
// above before its own, its type only where none was given above. Merging
// from the top down gives what merging each file with the one it includes
// from the bottom up gives, while holding one file at a time.
void merge_included(base::json::Object& merged, Value included) {
  base::json::Object colors;
  base::json::Array rules;
  std::optional<Value> type;
  if (auto* theirs = included.if_object()) {
    if (Value* found = theirs->find("colors"); found && found->is_object()) colors = std::move(found->as_object());
    if (Value* found = theirs->find("tokenColors"); found && found->is_array()) rules = std::move(found->as_array());
    if (Value* found = theirs->find("type")) type = std::move(*found);
  }
  if (Value* mine = merged.find("colors"); mine && mine->is_object()) {
    // Entries from above replace those just taken from the included file: {a: 1} over {a: 2, b: 3}
    // gives {a: 1, b: 3}. With more files on the chain, the one nearest the top therefore wins.
    for (auto& entry : mine->as_object()) colors.set(entry.key(), std::move(entry.value));
  }
  base::json::Array ordered;
  if (Value* mine = merged.find("tokenColors"); mine && mine->is_array()) ordered = std::move(mine->as_array());
  for (Value& rule : rules) ordered.push_back(std::move(rule));
  // Both members are written even when neither file had them, so after a merge "colors" is an
  // object and "tokenColors" an array, whatever was there before.
  merged.set("colors", Value(std::move(colors)));
  merged.set("tokenColors", Value(std::move(ordered)));
  if (type && !merged.contains("type")) merged.set("type", std::move(*type));
}

// The include of a file read as `path`, resolved against its folder; none
// when it names none.
std::optional<std::expected<std::string, std::string>> include_of(const Value& value, std::string_view path) {
  const Value* include = member(value, "include");
  if (!include || !include->is_string()) return std::nullopt;
  const std::size_t slash = path.rfind('/');
  const std::string base =
      std::string(slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash)) + "/";
  // The include is resolved against the folder of the file that names it, not of the top theme:
  // "./base.json" in "extension/themes/dark.json" means "extension/themes/base.json".
  return resolve_package_path(include->as_string(), base);
}

std::expected<Value, std::string> read_theme_file(const ExtensionPackage& package, const std::string& path,
                                                  std::size_t& budget) {
  auto bytes = read_package_file(package, path, budget);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The sizes are unsigned, so this relies on `read_package_file` returning at most `budget`
  // bytes. The bytes are charged before the checks below, so a file that is not text or not JSON
  // still uses up budget.
  budget -= bytes->size();
  if (!base::is_valid_utf8(*bytes)) return std::unexpected(fmt::format("{} is not text", path));
  auto value = parse_lenient_json(*bytes);
  if (!value) return std::unexpected(fmt::format("{} is not valid JSON", path));
  return std::move(*value);
}

// The chain read within `budget` bytes, which it lowers by what it read.
std::expected<Value, std::string> load_theme_chain(const ExtensionPackage& package, std::string_view path,
                                                   std::size_t depth, const ThemeReadStop& stop,
                                                   std::size_t& budget) {
  // `chain` holds the paths read so far, to recognise a file that includes itself directly or
  // through others. Starting from `depth` 0, at most `kIncludeDepthLimit` files are read, the top
  // one among them.
  std::vector<std::string> chain{std::string(path)};
  if (depth >= kIncludeDepthLimit) return std::unexpected("theme includes nest too deeply");
  auto top = read_theme_file(package, chain.back(), budget);
  if (!top) return top;
  Value merged = std::move(*top);
  auto next = include_of(merged, chain.back());
  while (next) {
    if (!*next) return std::unexpected(std::move(next->error()));
    const bool again = std::find(chain.begin(), chain.end(), **next) != chain.end();
    if (again || ++depth >= kIncludeDepthLimit) return std::unexpected("theme includes nest too deeply");
    if (stop && stop()) return std::unexpected(std::string(kStopped));
    chain.push_back(std::move(**next));
    auto included = read_theme_file(package, chain.back(), budget);
    if (!included) return included;
    // The next include must be taken before the merge, which moves the contents out of `included`.
    // `merged` is sure to be an object here, since only an object can have named an include.
    next = include_of(*included, chain.back());
    merge_included(merged.as_object(), std::move(*included));
  }
  return merged;
}

}  // namespace

// Gives a single chain a full budget of its own. `path` should already be in the form
// `resolve_package_path` returns, because it is compared with the resolved includes.
std::expected<Value, std::string> load_package_theme(const ExtensionPackage& package, std::string_view path,
                                                     std::size_t depth, const ThemeReadStop& stop) {
  std::size_t budget = kThemeChainBytes;
  return load_theme_chain(package, path, depth, stop, budget);
}

std::expected<ImportedSide, std::string> extension_theme_side(const Value& entry, const ExtensionPackage& package,
                                                              std::string_view label, std::string_view display_name,
                                                              std::string_view extension_name) {
  auto sides = extension_theme_sides({PackageThemeEntry{&entry, std::string(label)}}, package, display_name,
                                     extension_name);
  // There is one result per entry, so `front()` exists.
  return std::move(sides.front());
}

std::vector<std::expected<ImportedSide, std::string>> extension_theme_sides(
    const std::vector<PackageThemeEntry>& entries, const ExtensionPackage& package, std::string_view display_name,
    std::string_view extension_name, const ThemeReadStop& stop) {
  // The results match `entries` by index. Each starts as stopped, so when the loop below breaks
  // off early, the entries it never reached already hold the right error.
  std::vector<std::expected<ImportedSide, std::string>> sides(entries.size(), std::unexpected(std::string(kStopped)));
  std::vector<std::optional<std::string>> paths(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Value* path = member(*entries[i].entry, "path");
    if (!path || !path->is_string()) {
      sides[i] = std::unexpected("a theme has no path");
      continue;
    }
    auto resolved = resolve_package_path(path->as_string(), "extension/");
    if (!resolved) {
      sides[i] = std::unexpected(std::move(resolved.error()));
      continue;
    }
    paths[i] = std::move(*resolved);
  }
  const std::string_view fallback = display_name.empty() ? extension_name : display_name;
  // What the chains of this call may still read together. A chain gets the smaller of its own
  // limit and this rest, and whatever it read is taken off even when it failed.
  std::size_t install_left = kInstallThemeBytes;
  for (std::size_t first = 0; first < entries.size(); ++first) {
    if (!paths[first]) continue;
    if (stop && stop()) break;
    // Copied because the loop below resets `paths[first]` while still comparing the others with
    // it.
    const std::string path = *paths[first];
    const std::size_t chain_budget = std::min(kThemeChainBytes, install_left);
    std::size_t chain_left = chain_budget;
    auto value = load_theme_chain(package, path, 0, stop, chain_left);
    install_left -= chain_budget - chain_left;
    // The file's own name, for the entries without a label.
    std::optional<Value> own_name;
    if (value && value->is_object()) {
      // Kept apart because the loop below overwrites "name" in the shared value. It is the top
      // file's name, as merging includes leaves "name" alone.
      if (const Value* name = value->as_object().find("name")) own_name = *name;
    }
    // Serves each entry that names this file from the one read. Clearing its path keeps the outer
    // loop from reading the file again: for the paths A, B, A, the first turn fills results 0 and
    // 2, the second fills 1, and the third is skipped.
    for (std::size_t i = first; i < entries.size(); ++i) {
      if (paths[i] != path) continue;
      paths[i].reset();
      if (!value) {
        sides[i] = std::unexpected(value.error());
        continue;
      }
      if (auto* object = value->if_object()) {
        if (!entries[i].label.empty()) {
          object->set("name", Value(entries[i].label));
        } else if (own_name) {
          object->set("name", *own_name);
        } else {
          // Without this, an entry with neither a label nor a name in the file would keep the
          // label of an entry handled before it.
          object->swap_remove("name");
        }
      }
      std::optional<std::string_view> type;
      if (const Value* ui_theme = member(*entries[i].entry, "uiTheme"); ui_theme && ui_theme->is_string()) {
        type = ui_theme->as_string();
      }
      sides[i] = convert_vscode_side(*value, fallback, type);
    }
  }
  return sides;
}

core::VeskError no_theme_imported_error(std::string reasons) {
  return core::VeskError::other("None of that extension's color themes could be imported").with_detail(std::move(reasons));
}

core::VeskError theme_contrast_error(std::string message) {
  return core::VeskError::other("A theme in that extension does not pass VESK's contrast checks")
      .with_detail(std::move(message));
}

}  // namespace vesk::engine
