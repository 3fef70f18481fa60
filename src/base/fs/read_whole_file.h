#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace vesk::base {

// The whole content of a file, or the system's error (a folder gives EISDIR).
// Blocking: call it from the blocking pool.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// The same for a file of the program's own folders: a link in its place is
// not followed (ELOOP), and anything but a regular file is refused (EINVAL)
// without blocking on it.
std::expected<std::string, std::error_code> read_own_file(const std::filesystem::path& path);

}  // namespace vesk::base
