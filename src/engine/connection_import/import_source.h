#pragma once  // Notes on this area: docs/engine/connection_import.md

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/connection_import/import_kinds.h"
#include "engine/connection_import/import_reading.h"
#include "engine/connections/saved_connection.h"

namespace vesk::engine::connection_import {

// One connection offered for import, ready to save as it is.
struct ImportOffer {
  SavedConnection connection;  // fresh id and group id; env prod when the offer has none
  std::string key;             // unique in its source; the owner picks offers by it
  std::vector<std::string> notes;
  std::optional<std::string> password;  // for the keychain only
  std::optional<Environment> env;
  ImportTool tool = ImportTool::Pgpass;
};

enum class ImportSourceState : std::uint8_t {
  Found = 0,
  Empty = 1,
  NotFound = 2,
  ExportRequired = 3,
  AccessUnavailable = 4,
  UnsupportedFormat = 5,
  UnsupportedEngine = 6,
};

// "found", "empty", "not_found", "export_required", "access_unavailable",
// "unsupported_format", "unsupported_engine".
std::string_view import_source_state_text(ImportSourceState state);

// What the owner sees of one tool, or of one chosen path.
struct ImportSource {
  std::vector<ImportOffer> offers;
  std::vector<std::pair<std::string, std::uint64_t>> unsupported_engines;  // name and count, first seen first
  std::vector<std::string> flag_reasons;                                   // the first five different sentences
  std::uint64_t flagged = 0;                                               // every flag sentence, repeats included
  std::uint64_t malformed = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t left_out = 0;  // offerable candidates past `import_max_candidates`, and entries no reader read
  std::vector<std::string> already_saved;  // at most `import_max_listed_saved` names
  std::optional<std::string> message;
  std::optional<std::string> hint;
  ImportSourceState state = ImportSourceState::NotFound;
  ImportTool tool = ImportTool::Pgpass;
  std::optional<ImportSourceKind> kind;  // none when no file's content was read
};

inline constexpr std::size_t import_max_candidates = 1000;
inline constexpr std::size_t import_max_listed_saved = 100;

// Sums up the readings of one source: which candidates are offered under
// which key and environment, which are already saved or repeats of an
// earlier offer, how many were left out past the cap (after those two
// tests), and the source's message, hint and state. Two connections
// are the same server only when they reach it the same way: the SSH tunnel
// and the SSM target count as much as the host, so a tunnelled candidate is
// never hidden behind a direct connection to the same address. Never fails.
ImportSource summarize_import_source(ImportTool tool, ImportSourceKind kind, std::vector<ImportFileOutcome> readings,
                                     bool folder_present, std::span<const SavedConnection> saved);

}  // namespace vesk::engine::connection_import
