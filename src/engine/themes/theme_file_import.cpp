/*
 * Reads a theme file into a definition with a fresh id and looks for an equal theme the owner
 * already has. The path and the file's kind and size are checked before the contents are read. The
 * text is tried in the strict format first, and as a VS Code theme only if that fails and its
 * members look like one. When both are ruled out, the strict reader's message is the one reported.
 * The other functions here locate a failure inside the JSON and turn errors into messages.
 */
#include "engine/themes/theme_file_import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "base/text/utf8.h"
#include "engine/owner_files/owner_file_io.h"
#include "engine/owner_files/owner_path.h"
#include "engine/settings/lenient_json.h"
#include "engine/themes/builtin_themes.h"
#include "engine/themes/known_themes.h"
#include "engine/themes/palette_contrast.h"
#include "engine/themes/vscode_theme.h"

namespace vesk::engine {

namespace {

using base::json::Value;
using connection_import::OpenFailure;
using core::VeskError;

// Only these names may appear in an error message, so a member name made up by the file is never
// repeated to the owner.
constexpr std::array<std::string_view, 15> kThemeMemberNames{
    "id",   "name", "light",   "dark",    "surface", "side",   "ink",      "line",
    "accent", "code", "keyword", "string", "number",  "literal", "type_name"};

VeskError too_large() { return VeskError::other("A theme file can be at most 1 MiB"); }

VeskError link_error(std::string_view file_name) {
  return VeskError::other(fmt::format("{} is a link", file_name)).with_hint("Choose the file it points to.");
}

// The last component of an absolute path (trailing slashes aside); none for
// the root, "." and "..".
std::optional<std::string_view> last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Without a slash rfind returns npos, and adding 1 wraps to 0, which takes the whole text.
  // "/a/b.json/" has lost its last slash by now and gives "b.json"; "/" gives an empty name.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

bool has_json_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A dot in first place marks a hidden file rather than an extension, so ".json" alone is refused
  // while "night.JSON" is accepted.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (extension.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = extension[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "json"[i]) return false;
  }
  return true;
}

std::string_view file_stem(std::string_view name) { return name.substr(0, name.rfind('.')); }

// The members leading to the failure of `theme_definition_from_value` on an
// object, in the order the reader takes them.
std::vector<std::string> failure_path(const Value& value) {
  // Walks the members again after the strict reader has refused the value, only to find where it
  // went wrong. An empty result means that no single place can be named.
  const auto* object = value.if_object();
  if (!object) return {};
  for (const auto& member : *object) {
    const std::string_view key = member.key();
    // A repeated member gives up the search, and the general message is used.
    if (member.repeated()) return {};
    if (key == "id" || key == "name") {
      if (!member.value.is_string()) return {std::string(key)};
    } else if (key == "light" || key == "dark") {
      std::vector<std::string> path{std::string(key)};
      // The path starts with the side's name, and the reader receives it to track where inside the
      // side it stopped. It is returned only when the read fails.
      if (!read_theme_tokens_tracked(member.value, path)) return path;
    } else {
      return {};
    }
  }
  // Each member present was fine by itself, as when "dark" is simply missing, so there is no name
  // to give.
  return {};
}

}  // namespace

std::expected<ThemeDefinition, ThemeJsonError> read_theme_definition_located(std::string_view text) {
  auto parsed = base::json::parse_located(text);
  if (!parsed) return std::unexpected(ThemeJsonError{parsed.error(), {}});
  auto theme = theme_definition_from_value(*parsed);
  // The path is worked out only on failure, so a good file is not walked twice.
  if (!theme) return std::unexpected(ThemeJsonError{std::nullopt, failure_path(*parsed)});
  return std::move(*theme);
}

std::string theme_json_error_message(const ThemeJsonError& error) {
  // A syntax error comes first: there is no parsed value then, and so no path.
  if (error.syntax) {
    return fmt::format("Invalid theme JSON: the file is not valid JSON (line {}, column {})", error.syntax->line,
                       error.syntax->column);
  }
  std::string names;
  for (const std::string& step : error.path) {
    // Stops at the first step that is not a known name and keeps those before it: "light", "code",
    // "foo" becomes `light.code`.
    if (std::find(kThemeMemberNames.begin(), kThemeMemberNames.end(), step) == kThemeMemberNames.end()) break;
    if (!names.empty()) names += '.';
    names += step;
  }
  if (names.empty()) return "Invalid theme JSON: a field is missing, unknown or has the wrong type";
  return fmt::format("Invalid theme JSON: `{}` is missing, unknown or has the wrong type", names);
}

VeskError theme_open_error(std::string_view file_name, const OpenFailure& failure) {
  switch (failure.kind) {
    case OpenFailure::Kind::link:
      return link_error(file_name);
    case OpenFailure::Kind::folder:
      return VeskError::other(fmt::format("{} is a folder", file_name));
    case OpenFailure::Kind::not_a_file:
      return VeskError::other(fmt::format("{} is not a file", file_name));
    case OpenFailure::Kind::io:
      // Leaves the switch for the general message below, which carries the system error as its
      // detail.
      break;
  }
  return VeskError::other_with_detail("Could not read theme", failure.error);
}

VeskError theme_read_error(const std::error_code& error) {
  return VeskError::other_with_detail("Could not read theme", error);
}

core::Result<ThemeFileRead> read_theme_file(std::string_view path, const std::vector<ThemeDefinition>& custom_themes) {
  if (auto clean = check_owner_path(path); !clean) return core::fail(std::move(clean.error()));
  if (path.empty() || path.front() != '/') {
    return core::fail(VeskError::other("The path to import from must be absolute").with_detail(std::string(path)));
  }
  const auto raw_name = last_component(path);
  if (!raw_name || !has_json_extension(*raw_name)) return core::fail(VeskError::other("Choose a .json theme file"));
  // The name may hold any bytes, so messages use a copy made valid UTF-8, while the file is opened
  // by the path as given.
  const std::string file_name = base::to_valid_utf8(*raw_name);
  const std::string path_text(path);

  struct stat status {};
  // lstat describes a link itself and not its target, which lets the link test below refuse it
  // with a hint.
  if (::lstat(path_text.c_str(), &status) != 0) {
    const std::error_code error(errno, std::system_category());
    if (error == std::errc::no_such_file_or_directory) {
      return core::fail(VeskError::other(fmt::format("{} does not exist", file_name)));
    }
    return core::fail(VeskError::other_with_detail("Could not read theme", error));
  }
  if (S_ISDIR(status.st_mode)) return core::fail(VeskError::other(fmt::format("{} is a folder", file_name)));
  if (S_ISLNK(status.st_mode)) return core::fail(link_error(file_name));
  if (!S_ISREG(status.st_mode)) return core::fail(VeskError::other(fmt::format("{} is not a file", file_name)));
  // A file of exactly 1 MiB is accepted. This first test spares opening a file that is plainly too
  // large.
  if (static_cast<std::uint64_t>(status.st_size) > kThemeFileLimit) return core::fail(too_large());

  auto opened = connection_import::open_file_nofollow(path_text, false);
  if (!opened) return core::fail(theme_open_error(file_name, opened.error()));
  // The path may lead to another file than the one lstat saw, so the size is taken again from the
  // opened file. It can still grow while being read, which is why the bytes are counted once more
  // below.
  if (static_cast<std::uint64_t>(opened->status.st_size) > kThemeFileLimit) return core::fail(too_large());
  auto bytes = read_at_most(opened->fd.get(), kThemeFileLimit);
  opened->fd.reset();
  if (!bytes) return core::fail(theme_read_error(bytes.error()));
  if (bytes->size() > kThemeFileLimit) return core::fail(too_large());
  if (!base::is_valid_utf8(*bytes)) return core::fail(VeskError::other("Could not read theme: the file is not text"));

  ThemeDefinition definition;
  auto own = read_theme_definition_located(*bytes);
  // Holds the reason the strict format was refused, whether bad JSON or a failed name or contrast
  // check. It is kept until the VS Code reading has been ruled out.
  std::optional<std::string> problem;
  if (own) {
    problem = validate_theme(*own);
  } else {
    problem = theme_json_error_message(own.error());
  }
  if (!problem) {
    definition = std::move(*own);
    // Replaces the id from the file, so an import cannot collide with the theme it was exported
    // from. The search for an equal theme ignores ids and is not affected.
    definition.id = new_custom_theme_id();
  } else {
    auto lenient = parse_lenient_json(*bytes);
    const auto* object = lenient ? lenient->if_object() : nullptr;
    // A file with "light" or "dark" is taken as our own format even if it also has "colors", so a
    // mistake in it is reported as such and not hidden behind a VS Code error.
    const bool vscode = object && (object->contains("colors") || object->contains("tokenColors")) &&
                        !object->contains("light") && !object->contains("dark");
    if (!vscode) return core::fail(VeskError::other(std::move(*problem)));
    // The stem of "Night.json" is "Night". The extension was checked earlier, so there is a dot to
    // cut at.
    auto imported = import_vscode_theme_text(*bytes, file_stem(file_name), new_custom_theme_id());
    if (!imported) return core::fail(VeskError::other(std::move(imported.error())));
    definition = std::move(*imported);
  }

  std::optional<std::string> existing_id;
  // `existing_id` is the id of the first equal theme, and stays empty when the theme is new to the
  // owner.
  if (auto equal = find_equal_theme(known_themes(builtin_themes(), custom_themes), definition)) {
    existing_id = std::move(equal->id);
  }
  return ThemeFileRead{std::move(definition), std::move(existing_id)};
}

}  // namespace vesk::engine
