#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace vesk::base {

// The whole content of a file, or the system's error (a folder gives EISDIR).
// Blocking: call it from the blocking pool.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

}  // namespace vesk::base
