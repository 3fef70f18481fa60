#include "engine/connection_import/jetbrains/jetbrains_paths.h"

#include <algorithm>

namespace vesk::engine::connection_import {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool is_variable_char(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }

bool has_other_variable(std::string_view text) {
  std::size_t open = text.find('$');
  while (open != std::string_view::npos) {
    const std::size_t close = text.find('$', open + 1);
    if (close == std::string_view::npos) return false;
    const std::string_view between = text.substr(open + 1, close - open - 1);
    if (!between.empty() && std::ranges::all_of(between, is_variable_char)) return true;
    open = close;
  }
  return false;
}

}  // namespace

std::optional<std::string> resolve_jetbrains_path(std::string_view path, const std::optional<std::string>& project,
                                                  const std::optional<std::string>& home) {
  std::string result(path);
  constexpr std::string_view project_variable = "$PROJECT_DIR$";
  constexpr std::string_view home_variable = "$USER_HOME$";
  if (result.find(project_variable) != std::string::npos) {
    if (!project) return std::nullopt;
    replace_all(result, project_variable, *project);
  }
  if (result.find(home_variable) != std::string::npos) {
    if (!home) return std::nullopt;
    replace_all(result, home_variable, *home);
  }
  if (has_other_variable(result)) return std::nullopt;
  return result;
}

std::optional<std::string> jetbrains_project_folder(std::string_view chosen_path) {
  const std::size_t file_slash = chosen_path.rfind('/');
  if (file_slash == std::string_view::npos) return std::nullopt;
  const std::string_view folder = chosen_path.substr(0, file_slash);
  const std::size_t folder_slash = folder.rfind('/');
  if (folder_slash == std::string_view::npos || folder.substr(folder_slash + 1) != ".idea") return std::nullopt;
  const std::string_view project = folder.substr(0, folder_slash);
  return std::string(project.empty() ? "/" : project);
}

}  // namespace vesk::engine::connection_import
