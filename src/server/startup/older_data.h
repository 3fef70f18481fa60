#pragma once
// Taking in the data folder of the older release ("Harrowfin") once: its
// database is copied as one consistent snapshot, then its other files, and
// the new database gets its final name last, so an interrupted copy never
// leaves a half-written "vesk.db". The older folder is never written to.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error/vesk_error.h"

namespace vesk::server {

struct CopyOutcome {
  enum class Kind { Copied, Skipped };
  enum class SkipReason { TargetExists, NoSource };
  Kind kind = Kind::Skipped;
  // Copied: how many other files came along, those in subfolders included.
  std::uint64_t files_copied = 0;
  SkipReason reason = SkipReason::NoSource;
};

// Errors carry the system's or SQLite's own text as their message.
core::Result<CopyOutcome> copy_older_data(const std::filesystem::path& new_folder,
                                          const std::filesystem::path& older_folder);

// Whether SQLite side files ("-wal", "-shm", "-journal") lie beside the
// database: then its consistent state is not in the main file alone.
bool has_side_files(const std::filesystem::path& database);

// The "file:" URI that opens `path` read-only as immutable.
std::string immutable_sqlite_uri(std::string_view path);

}  // namespace vesk::server
