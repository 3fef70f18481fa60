/*
 * Turns a path typed with a leading tilde into one under the home folder, leaving the string
 * untouched when the form does not match or no home folder is known.
 */
#include "engine/connections/home_path.h"

#include <filesystem>
#include <system_error>

#include "base/env/home_folder.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"

namespace vesk::engine {

namespace {

// Path joining: a rest that is itself absolute replaces the base.
std::string join_path(std::string base, std::string_view rest) {
  if (rest.starts_with('/')) return std::string(rest);
  if (!base.empty() && !base.ends_with('/')) base.push_back('/');
  base.append(rest);
  return base;
}

}  // namespace

void expand_home_path(std::string& path) {
  const std::string_view trimmed = base::trim_white_space(path);
  if (trimmed != "~" && !trimmed.starts_with("~/")) return;
  const auto home = base::home_folder();
  if (!home) return;

  std::string result = trimmed == "~" ? *home : join_path(*home, trimmed.substr(2));
  if (!result.starts_with('/')) {
    std::error_code error;
    const auto current = std::filesystem::current_path(error);
    // With home "h" and current folder "/w", "~/x" gives "/w/h/x"; if the current folder cannot be
    // read, "h/x" stays relative.
    if (!error) result = join_path(current.string(), result);
  }
  path = base::to_valid_utf8(result);
}

}  // namespace vesk::engine
