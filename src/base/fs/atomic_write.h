#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/fs/private_files.h"

namespace vesk::base {

// Replaces `target` with `bytes` so that readers see either the old file or
// the whole new one, also after a crash: the bytes go to a new temporary file
// beside the target (created exclusively under a unique name, never through
// a link), are flushed to disk, and the file is renamed over the target; the
// folder is then flushed too. The new file has exactly `mode`. On failure the
// target is unchanged and the temporary file removed. A link at `target` is
// itself replaced, not written through.
std::error_code write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                  mode_t mode = kOwnerOnlyFile);

// The file a write of `path` replaces: `path` itself, or the file its link
// leads to (inside the owner-only data folder a link is the owner's choice),
// so the link keeps pointing at the written file. A dangling link gives the
// file it names; a link to anything but a regular file gives `path`.
std::filesystem::path write_through_target(const std::filesystem::path& path);

}  // namespace vesk::base
