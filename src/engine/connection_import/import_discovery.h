#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error/vesk_error.h"
#include "engine/connection_import/import_source.h"
#include "engine/connections/saved_connection.h"

namespace vesk::engine {
struct EngineState;
}

namespace vesk::engine::connection_import {

// Where the other tools' files are looked for.
struct ImportHome {
  std::optional<std::filesystem::path> home;
  // The password file to read in place of home/".pgpass".
  std::optional<std::filesystem::path> pgpass_file;
};

// From the environment only: `VESK_IMPORT_HOME` when set and not empty (then
// `PGPASSFILE` is not looked at), else `HOME` and `PGPASSFILE`. Never fails.
ImportHome import_home();

// Without a path, one source per tool in discovery order, each built from
// the tool's usual places under the home folder (the macOS places); a tool
// never fails the call. With a path, the one source of the file or folder
// the owner chose, or the message that says why it cannot be used. Only
// reads: no other tool's file is ever changed. Blocking.
std::expected<std::vector<ImportSource>, std::string> discover_import_sources(std::span<const SavedConnection> saved,
                                                                              const ImportHome& home,
                                                                              const std::optional<std::string>& path);

// The same over the store's saved connections; every failure is kind Other.
core::Result<std::vector<ImportSource>> discover_import_sources(const EngineState& engine, const ImportHome& home,
                                                                const std::optional<std::string>& path);

}  // namespace vesk::engine::connection_import
