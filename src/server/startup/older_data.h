#pragma once
// Taking in the data folder of the older release ("Harrowfin") once: its
// database (with its journal or WAL, copied as one consistent set into a
// private folder and opened there) is copied as one snapshot, then its other
// files, and the new database gets its final name last, so an interrupted
// copy never leaves a half-written "vesk.db". The older folder is never
// written to, nor opened by SQLite.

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

}  // namespace vesk::server
