#pragma once
// The first and last file steps of exports to a path the owner chose (table
// data, held results): the work happens in a private temporary place beside
// the destination, and a finished file is flushed to disk before it gets the
// destination's name. Both places are held by descriptor from the check on.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs/held_folder.h"
#include "base/fs/unique_fd.h"
#include "core/error/vesk_error.h"
#include "engine/owner_files/atomic_save.h"

namespace vesk::engine {

struct ExportDestination {
  base::HeldFolder folder;     // the destination's folder, checked
  std::string name;            // the destination's name in `folder`
  std::string part_name;       // the part folder's name in `folder`: new, mode 0700
  base::HeldFolder part;       // the part folder; removing it is the export's concern
  std::filesystem::path file;  // "export" inside the part folder, by a path through its descriptor; not created yet
};

// The part file's name inside the part folder.
inline constexpr std::string_view export_part_file = "export";

// Checks the destination (`check_save_target` against `protected_folders`)
// before any data is written, then makes the part folder (`temp_save_name`
// with `counter`), telling `before_part` its name first. Blocking: call it
// from the blocking pool.
core::Result<ExportDestination> prepare_export_destination(const std::filesystem::path& destination, bool replace,
                                                           std::uint64_t counter,
                                                           const std::vector<std::filesystem::path>& protected_folders,
                                                           const BeforePart& before_part = {});

// Makes the finished export file owner-only, flushes it to disk and puts it
// in place: renamed over the destination when `replace` (never over a
// folder), else `write_file_atomically`. Gives the file's size in bytes.
// Blocking: call it from the blocking pool.
core::Result<std::uint64_t> publish_export_file(const ExportDestination& destination, bool replace);

// Flushes and closes the temporary file a result export wrote, then puts it
// in place as `put_file_in_place` does. The temporary file stays when the
// result is not renamed over the destination; the caller removes it.
// Blocking: call it from the blocking pool.
core::Result<void> finish_saved_file(NewSaveFile& file, bool replace);

}  // namespace vesk::engine
