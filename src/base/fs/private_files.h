#pragma once
// Creating files and folders that only their owner may read: the data
// folder and its private folders are 0700, files holding state or secrets
// 0600. Modes are set exactly, whatever the process's umask.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <system_error>

#include "base/fs/unique_fd.h"

namespace vesk::base {

inline constexpr mode_t kOwnerOnlyFile = 0600;
inline constexpr mode_t kOwnerOnlyFolder = 0700;

// Creates `path` as a new regular file open for writing. Fails with EEXIST
// when anything is there, a symbolic link included (the link is never
// followed), so a file planted in advance is never written through.
std::expected<UniqueFd, std::error_code> create_exclusive_file(const std::filesystem::path& path,
                                                               mode_t mode = kOwnerOnlyFile);

// Creates the folder and every missing parent, each new one with `mode`.
// Folders that already exist are left as they are; a path that exists but
// is not a folder fails with ENOTDIR.
std::error_code create_private_directories(const std::filesystem::path& path, mode_t mode = kOwnerOnlyFolder);

}  // namespace vesk::base
