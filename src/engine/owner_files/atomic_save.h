#pragma once
// Writing a file at a path the owner chose without ever leaving a half-written
// file under that name: the content goes to a temporary file in the same
// folder, is flushed to disk, and only then gets the destination's name.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/fs/unique_fd.h"
#include "core/error/vesk_error.h"

namespace vesk::engine {

struct NewSaveFile {
  base::UniqueFd fd;  // write-only, empty
  std::filesystem::path path;
};

// `check_save_target`, then a new temporary file beside the destination
// (`temp_save_path` with `counter`): exclusive, no link followed, mode 0600.
// Blocking: call it from the blocking pool.
core::Result<NewSaveFile> create_new_file(const std::filesystem::path& path, std::string_view file_name,
                                          bool replace, std::uint64_t counter);

// The system's link(2); tests pass one that fails to take the copying path.
using LinkFile = int (*)(const char* from, const char* to);

// Gives the finished temporary file `temp` the name `destination` without
// replacing anything there: a hard link, or where the file system refuses
// links, an exclusive copy flushed to disk. Something at the destination,
// also one that appeared after the checks, is `file_exists_error` and is left
// untouched. The temporary file stays; the caller removes it.
// Blocking: call it from the blocking pool.
core::Result<void> write_file_atomically(const std::filesystem::path& temp, const std::filesystem::path& destination,
                                         LinkFile link_file = ::link);

}  // namespace vesk::engine
