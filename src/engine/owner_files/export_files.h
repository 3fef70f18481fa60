#pragma once
// The first and last file steps of exports to a path the owner chose (table
// data, held results): the work happens in a private temporary place beside
// the destination, and a finished file is flushed to disk before it gets the
// destination's name.

#include <cstdint>
#include <filesystem>

#include "base/fs/unique_fd.h"
#include "core/error/vesk_error.h"

namespace vesk::engine {

struct ExportDestination {
  std::filesystem::path folder;  // new, mode 0700; removing it is the export's concern
  std::filesystem::path file;    // "export" inside it, not created yet
};

// Checks the destination (`check_save_target`) before any data is written,
// then makes the temporary folder (`temp_save_path` with `counter`).
// Blocking: call it from the blocking pool.
core::Result<ExportDestination> prepare_export_destination(const std::filesystem::path& destination, bool replace,
                                                           std::uint64_t counter);

// Makes the finished export file owner-only, flushes it to disk and puts it
// in place: renamed over the destination when `replace` (never over a
// folder), else `write_file_atomically`. Gives the file's size in bytes.
// Blocking: call it from the blocking pool.
core::Result<std::uint64_t> publish_export_file(const std::filesystem::path& file,
                                                const std::filesystem::path& destination, bool replace);

// Flushes and closes the temporary file a result export wrote, then puts it
// in place as `publish_export_file` does. The temporary file stays when the
// result is not renamed over the destination; the caller removes it.
// Blocking: call it from the blocking pool.
core::Result<void> finish_saved_file(base::UniqueFd file, const std::filesystem::path& temp,
                                     const std::filesystem::path& destination, bool replace);

}  // namespace vesk::engine
