#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::engine::connection_import {

// A path from a JetBrains file with "$PROJECT_DIR$" and "$USER_HOME$"
// replaced; none when one of them has no folder here or another path
// variable ("$" capitals or "_" "$") remains.
std::optional<std::string> resolve_jetbrains_path(std::string_view path, const std::optional<std::string>& project,
                                                  const std::optional<std::string>& home);

// The project folder of a chosen file: the folder holding the ".idea"
// folder the file lies in; none when the file is not directly in one.
std::optional<std::string> jetbrains_project_folder(std::string_view chosen_path);

}  // namespace vesk::engine::connection_import
