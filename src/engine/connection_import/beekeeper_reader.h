#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/connection_import/foreign_database.h"
#include "engine/connection_import/import_reading.h"

namespace vesk::engine::connection_import {

// Where the private copy is made, and a hook between the copy and the
// second snapshot of each attempt. The defaults serve every caller but the
// tests.
struct BeekeeperReadOptions {
  std::optional<std::filesystem::path> temp_parent;  // none: the system's temporary folder
  std::optional<std::string> folder_name;            // none: a fresh name
  std::function<void()> after_copy;
  ForeignReadLimits limits;
};

// Beekeeper Studio's "app.db" (any file name) at `path`, read from a
// private copy of the database and its write-ahead log: the live file is
// never opened by SQLite, and a copy taken while Beekeeper Studio wrote is
// taken again, three times at most. The copy is read as a `ForeignDatabase`:
// "saved_connection" must be a stored table, and a read that passes a bound
// refuses the whole file. Stored passwords are encrypted with a
// key VESK does not read; they are never imported. A missing database is
// silence; a file that cannot be read as one is a content failure. The
// private folder is removed on every path. Blocking.
ImportFileOutcome read_beekeeper_database(const std::filesystem::path& path, const BeekeeperReadOptions& options = {});

}  // namespace vesk::engine::connection_import
