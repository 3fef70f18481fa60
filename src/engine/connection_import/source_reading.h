#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/connection_import/import_kinds.h"
#include "engine/connection_import/import_reading.h"

namespace vesk::engine::connection_import {

// Reads one file of another tool by its kind's reader: `bytes` is its whole
// content as the caller read it (unused for a Beekeeper Studio database,
// which is read from a private copy of `path`). A file that is not what its
// kind expects gives one message for the whole file; TablePlus exports and
// DbVisualizer archives are refused without a look at the bytes. `tool`
// names Sequel Ace or Sequel Pro in messages; `import_home` resolves the
// home folder in JetBrains paths. Only the JetBrains reader (its two
// sibling files) and the Beekeeper Studio reader touch other files; nothing
// is ever changed. Blocking.
ImportFileOutcome read_import_source(ImportSourceKind kind, ImportTool tool, const std::filesystem::path& path,
                                     std::string_view bytes, const std::optional<std::string>& import_home);

}  // namespace vesk::engine::connection_import
