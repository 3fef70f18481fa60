#pragma once
// Turning a file or a pasted text into an import draft: read, parsed on the
// blocking pool, kept once in the drafts' table under the import memory
// budget, and answered with a short preview.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "core/transfer/import/import_source.h"
#include "engine/state/engine_state.h"
#include "engine/transfer/import_drafts.h"

namespace vesk::engine {

// What all drafts together may hold.
inline constexpr std::uint64_t import_memory_budget = 536'870'912;
// Idle drafts kept beside a new one.
inline constexpr std::size_t import_kept_drafts = 3;
inline constexpr std::size_t import_preview_rows = 8;
inline constexpr std::size_t import_preview_chars = 200;

struct ImportPreviewCell {
  enum class Kind : std::uint8_t { Text, Null, Missing };
  Kind kind = Kind::Text;
  std::string text;  // at most 200 characters and "…"

  friend bool operator==(const ImportPreviewCell&, const ImportPreviewCell&) = default;
};

struct ImportParseOutcome {
  std::uint64_t draft_id = 0;
  core::ExportFormat format = core::ExportFormat::Csv;
  std::vector<std::string> headers;
  std::vector<std::vector<ImportPreviewCell>> preview;
  std::uint64_t total_rows = 0;
  core::ImportParseOptions options;  // as the parse used them
  bool legacy = false;
  std::optional<core::DetectedEncoding> detected_encoding;
  std::optional<char32_t> suggested_delimiter;
  std::vector<core::ImportNote> warnings;
  std::optional<std::uint64_t> file_bytes;  // none for pasted text
};

// Other, "Imports in progress hold too much data ({held} MiB of {budget}
// MiB)" with its hint; both in whole MiB, rounded down.
core::VeskError import_budget_error(std::uint64_t held, std::uint64_t budget);

// Under the drafts' lock, before a new source of `new_bytes` joins: drops
// the idle drafts whose connection closed or reopened, trims the idle ones
// to the oldest-first limit, then evicts the oldest idle ones until the new
// source fits the budget. Running drafts are never touched. Gives the held
// total (with the new source) when it still does not fit; the removals
// stand.
std::optional<std::uint64_t> make_room_for_import(const EngineState& engine, ImportDrafts::Map& drafts,
                                                  std::uint64_t new_bytes,
                                                  std::uint64_t budget = import_memory_budget);

// Parses `content` (a file's bytes, or the pasted text itself) and keeps it
// as a new draft on the given connection.
base::Async<core::Result<ImportParseOutcome>> register_import_source(EngineContext engine, ImportConnection connection,
                                                                     std::uint64_t core_handle, std::string content,
                                                                     bool is_text, core::ExportFormat format,
                                                                     core::ImportParseOptions options,
                                                                     std::optional<std::uint64_t> file_bytes);

// importParse with a path, and with the text.
base::Async<core::Result<ImportParseOutcome>> parse_import_file(EngineContext engine, std::uint64_t core_handle,
                                                                std::string path, core::ExportFormat format,
                                                                core::ImportParseOptions options);
base::Async<core::Result<ImportParseOutcome>> parse_import_text(EngineContext engine, std::uint64_t core_handle,
                                                                std::string text, core::ExportFormat format,
                                                                core::ImportParseOptions options);

}  // namespace vesk::engine
