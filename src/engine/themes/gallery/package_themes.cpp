#include "engine/themes/gallery/package_themes.h"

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
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (parts.size() <= 1) return std::unexpected("a theme path leaves the extension");
      parts.pop_back();
      continue;
    }
    parts.push_back(piece);
  }
  std::string out;
  if (parts.empty() || parts.front() != "extension") out = "extension";
  for (std::string_view part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::expected<Value, std::string> load_package_theme(const ExtensionPackage& package, std::string_view path,
                                                     std::size_t depth) {
  if (depth >= kIncludeDepthLimit) return std::unexpected("theme includes nest too deeply");
  auto bytes = read_package_file(package, path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!base::is_valid_utf8(*bytes)) return std::unexpected(fmt::format("{} is not text", path));
  auto value = parse_lenient_json(*bytes);
  if (!value) return std::unexpected(fmt::format("{} is not valid JSON", path));
  const Value* include = member(*value, "include");
  if (!include || !include->is_string()) return std::move(*value);

  const std::size_t slash = path.rfind('/');
  const std::string base = std::string(slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash)) + "/";
  auto included_path = resolve_package_path(include->as_string(), base);
  if (!included_path) return std::unexpected(std::move(included_path.error()));
  auto included = load_package_theme(package, *included_path, depth + 1);
  if (!included) return included;

  base::json::Object& own = value->as_object();
  base::json::Object colors;
  if (const Value* theirs = member(*included, "colors"); theirs && theirs->is_object()) colors = theirs->as_object();
  if (const Value* mine = own.find("colors"); mine && mine->is_object()) {
    for (const auto& entry : mine->as_object()) colors.set(entry.key(), entry.value);
  }
  base::json::Array rules;
  if (const Value* mine = own.find("tokenColors"); mine && mine->is_array()) {
    for (const Value& rule : mine->as_array()) rules.push_back(rule);
  }
  if (const Value* theirs = member(*included, "tokenColors"); theirs && theirs->is_array()) {
    for (const Value& rule : theirs->as_array()) rules.push_back(rule);
  }
  own.set("colors", Value(std::move(colors)));
  own.set("tokenColors", Value(std::move(rules)));
  if (const Value* type = member(*included, "type"); type && !own.contains("type")) own.set("type", *type);
  return std::move(*value);
}

std::expected<ImportedSide, std::string> extension_theme_side(const Value& entry, const ExtensionPackage& package,
                                                              std::string_view label, std::string_view display_name,
                                                              std::string_view extension_name) {
  const Value* path = member(entry, "path");
  if (!path || !path->is_string()) return std::unexpected("a theme has no path");
  auto resolved = resolve_package_path(path->as_string(), "extension/");
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  auto value = load_package_theme(package, *resolved, 0);
  if (!value) return std::unexpected(std::move(value.error()));
  if (auto* object = value->if_object(); object && !label.empty()) object->set("name", Value(label));
  std::optional<std::string_view> type;
  if (const Value* ui_theme = member(entry, "uiTheme"); ui_theme && ui_theme->is_string()) {
    type = ui_theme->as_string();
  }
  return convert_vscode_side(*value, display_name.empty() ? extension_name : display_name, type);
}

core::VeskError no_theme_imported_error(std::string reasons) {
  return core::VeskError::other("None of that extension's color themes could be imported").with_detail(std::move(reasons));
}

core::VeskError theme_contrast_error(std::string message) {
  return core::VeskError::other("A theme in that extension does not pass VESK's contrast checks")
      .with_detail(std::move(message));
}

}  // namespace vesk::engine
