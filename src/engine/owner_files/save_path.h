#pragma once  // Notes on this area: docs/engine/owner_files.md
// The checks every file saved at a path the owner chose goes through before
// anything is written: the name, the extension, the folders the program keeps
// for itself, and the destination's folder and present state.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs/held_folder.h"
#include "core/error/vesk_error.h"

namespace vesk::engine {

// A destination split into its folder and its last component. "."
// components are not names; a path ending in a separator names a folder,
// never a file.
struct SavePathParts {
  std::filesystem::path folder;     // empty for a bare name
  std::filesystem::path file_name;  // never empty, ".." or the root
};

// None when the path ends in no file name (empty, the root, "..", or a
// trailing separator).
std::optional<SavePathParts> split_save_path(const std::filesystem::path& path);

// The file name as text, invalid UTF-8 replaced by U+FFFD: the form messages
// and temporary names use.
std::string file_name_text(const std::filesystem::path& file_name);

// The folders in and below which nothing may be saved: the one holding the
// state database, then the places from which the system would start programs
// at login and the folders of the account's SSH and GnuPG keys (only when
// HOME is set).
std::vector<std::filesystem::path> protected_save_folders(const std::filesystem::path& store_path);

// The name rules (a file name, not hidden, the required extension ignoring
// ASCII case; an empty `extension` requires none) and the protected folders. The destination's folder is compared
// both as written and with its links and ".." resolved, so neither a linked
// folder nor ".." steps around the guard.
core::Result<void> check_save_path(const std::filesystem::path& path, std::string_view extension,
                                   const std::vector<std::filesystem::path>& protected_folders);

// The destination's folder, opened once (links on the way followed) and
// checked through the descriptor: the folder it reached must exist, be a
// folder and lie outside `protected_folders`, "/proc" and "/sys". The
// destination itself (its own entry, a final link not followed) must not be
// a folder, nor exist at all unless `replace`. Every later step of the save
// works through the held folder, so a link on the path switched after this
// check cannot move the save elsewhere.
// Blocking: call it from the blocking pool.
core::Result<base::HeldFolder> check_save_target(const std::filesystem::path& path, std::string_view file_name,
                                                 bool replace,
                                                 const std::vector<std::filesystem::path>& protected_folders);

// Runs right after every passed `check_save_target`, before anything is
// written: tests switch links there. None by default.
using SaveFolderHook = void (*)();
void set_save_folder_hook(SaveFolderHook hook);

// ".<name cut to 200 bytes>.vesk-<pid>-<counter>.part" in `folder`. Every
// caller passes a fresh counter value, so names made at once by one process
// differ, and the process id keeps processes apart.
std::filesystem::path temp_save_path(const std::filesystem::path& folder, std::string_view file_name,
                                     std::uint64_t counter);
// The same name without the folder.
std::string temp_save_name(std::string_view file_name, std::uint64_t counter);

// What every temporary name of `file_name` starts with: ".<name cut to 200
// bytes>.vesk-".
std::string temp_save_name_prefix(std::string_view file_name);

core::VeskError file_exists_error(const std::filesystem::path& path);

}  // namespace vesk::engine
