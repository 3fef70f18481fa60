#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <system_error>

#include "base/fs/unique_fd.h"

namespace vesk::engine::connection_import {

// Why a file chosen by the owner was not opened. `error` is set for `io` only.
struct OpenFailure {
  enum class Kind { link, folder, not_a_file, io };
  Kind kind = Kind::io;
  std::error_code error;
};

// A regular file open for reading (blocking again) and its status.
struct OpenedFile {
  base::UniqueFd fd;
  struct stat status {};
};

// Opens a file that the owner pointed at without hanging on a FIFO or a
// device: non-blocking until the descriptor is known to be a regular file,
// and a link at the path itself is refused unless `follow_links`.
// Blocking: call it from the blocking pool.
std::expected<OpenedFile, OpenFailure>
open_file_nofollow(const std::filesystem::path &path, bool follow_links);

} // namespace vesk::engine::connection_import
