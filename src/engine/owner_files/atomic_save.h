#pragma once
// Writing a file at a path the owner chose without ever leaving a half-written
// file under that name: the content goes to a temporary file in the same
// folder, is flushed to disk, and only then gets the destination's name. The
// folder is the one `check_save_target` opened and checked; every step after
// works through it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs/held_folder.h"
#include "base/fs/unique_fd.h"
#include "core/error/vesk_error.h"

namespace vesk::engine {

struct NewSaveFile {
  base::UniqueFd fd;         // write-only, empty
  base::HeldFolder folder;   // the destination's folder, checked
  std::string temp;          // the temporary file's name in `folder`
  std::string name;          // the destination's name in `folder`
};

// Told the checked folder, the temporary file's name and the destination's
// name it was made from just before the file is made there, for a caller
// that records where its part lies.
using BeforePart =
    std::function<void(const base::HeldFolder& folder, std::string_view temp, std::string_view file_name)>;

// `check_save_target`, then a new temporary file beside the destination
// (`temp_save_name` with `counter`): exclusive, no link followed, mode 0600.
// Blocking: call it from the blocking pool.
core::Result<NewSaveFile> create_new_file(const std::filesystem::path& path, std::string_view file_name,
                                          bool replace, std::uint64_t counter,
                                          const std::vector<std::filesystem::path>& protected_folders,
                                          const BeforePart& before_part = {});

// The system's linkat(2); tests pass one that fails to take the copying path.
using LinkFile = int (*)(int from_folder, const char* from, int to_folder, const char* to, int flags);

// Gives the finished temporary file `temp` in `from` the name `name` in `to`
// without replacing anything there: a hard link, or where the file system
// refuses links, an exclusive copy flushed to disk. Something at the
// destination, also one that appeared after the checks, is `file_exists_error`
// and is left untouched. The temporary file stays; the caller removes it.
// Blocking: call it from the blocking pool.
core::Result<void> write_file_atomically(const base::HeldFolder& from, std::string_view temp,
                                         const base::HeldFolder& to, std::string_view name,
                                         LinkFile link_file = ::linkat);

// Copies everything `from` has left to read into `to`.
std::error_code copy_file_content(int from, int to);

// Puts the finished temporary file in place: renamed over `name` when
// `replace`, else `write_file_atomically`. Failures of the rename give
// `failure` with the system's error as detail.
core::Result<void> put_file_in_place(const base::HeldFolder& from, std::string_view temp,
                                     const base::HeldFolder& to, std::string_view name, bool replace,
                                     std::string_view failure);

}  // namespace vesk::engine
