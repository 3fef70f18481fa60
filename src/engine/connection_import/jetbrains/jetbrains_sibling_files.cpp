#include "engine/connection_import/jetbrains/jetbrains_sibling_files.h"

#include "base/text/utf8.h"
#include "engine/connection_import/import_file_reading.h"

namespace vesk::engine::connection_import {

namespace {
constexpr std::uint64_t kSiblingLimit = 8 * 1024 * 1024;
}

std::optional<std::string>
read_sibling_file(const std::filesystem::path &folder,
                  std::string_view file_name) {
  auto content = read_import_file(folder / file_name, kSiblingLimit, false);
  if (!content)
    return std::nullopt;
  return base::to_valid_utf8(*content);
}

JetBrainsSiblingReader jetbrains_sibling_reader(std::filesystem::path folder) {
  return [folder = std::move(folder)](std::string_view file_name) {
    return read_sibling_file(folder, file_name);
  };
}

} // namespace vesk::engine::connection_import
