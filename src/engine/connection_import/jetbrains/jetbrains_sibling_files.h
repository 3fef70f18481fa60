#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/connection_import/jetbrains/jetbrains_reader.h"

namespace vesk::engine::connection_import {

// The text of `file_name` in `folder` (invalid UTF-8 replaced by U+FFFD),
// read under the 8 MiB limit without following a link; none when it is
// missing or cannot be read for any reason.
// Blocking: call it from the blocking pool.
std::optional<std::string>
read_sibling_file(const std::filesystem::path &folder,
                  std::string_view file_name);

// A sibling reader over the chosen file's folder, for `read_jetbrains_source`.
JetBrainsSiblingReader jetbrains_sibling_reader(std::filesystem::path folder);

} // namespace vesk::engine::connection_import
