/*
 * Turns a file's bytes or a pasted text into a stored import draft. Both entry points resolve the
 * connection first and then hand the content to register_import_source, which parses it on the
 * blocking pool and builds the reply from the shared source. Only then does it take the drafts'
 * lock, make room and insert the draft, so the slow work runs unlocked. Making room can remove
 * other idle drafts, and the new one is stored only if it fits the budget.
 */
#include "engine/transfer/import_parse.h"

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <utility>

#include "base/runtime/run_blocking.h"
#include "engine/transfer/import_file.h"
#include "engine/transfer/import_records.h"

namespace vesk::engine {

namespace {

constexpr std::uint64_t mib = 1'048'576;

core::VeskError unreadable() { return core::VeskError::other("The file could not be read"); }

// Memory that could not be had is no fault of the file's bytes.
core::VeskError out_of_memory() {
  return core::VeskError::other("There is not enough memory to hold this file for import")
      .with_hint("Split the file and import the parts.");
}

// Running drafts count as well: they use up the budget although they cannot be evicted.
std::uint64_t held_total(const ImportDrafts::Map& drafts) {
  std::uint64_t held = 0;
  for (const auto& [id, draft] : drafts) held += draft.held_bytes();
  return held;
}

// The smallest id among the idle drafts; the map is ordered by id.
bool remove_oldest_idle(const EngineState& engine, ImportDrafts::Map& drafts) {
  for (const auto& [id, draft] : drafts) {
    if (draft.running) continue;
    // The removal takes away the entry this loop stands on, so the function returns at once
    // instead of stepping on.
    remove_import_draft(engine, drafts, id);
    return true;
  }
  return false;
}

std::vector<std::vector<ImportPreviewCell>> preview_of(const ImportSource& source) {
  std::vector<std::vector<ImportPreviewCell>> preview;
  const std::size_t rows = std::min(source.rows.size(), import_preview_rows);
  preview.reserve(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    std::vector<ImportPreviewCell> cells;
    // The wider of header and row wins. With 3 headers, a row of 2 cells shows 3, the last one
    // Missing, and a row of 5 cells shows all 5.
    const std::size_t columns = std::max(source.headers.size(), source.rows[r].size());
    cells.reserve(columns);
    for (std::size_t c = 0; c < columns; ++c) {
      const SourceCellView cell = source.cell(r, c);
      switch (cell.kind) {
        case SourceCell::Kind::Text:
          cells.push_back({ImportPreviewCell::Kind::Text, core::truncate_with_ellipsis(cell.text, import_preview_chars)});
          break;
        case SourceCell::Kind::Null: cells.push_back({ImportPreviewCell::Kind::Null, {}}); break;
        case SourceCell::Kind::Absent: cells.push_back({ImportPreviewCell::Kind::Missing, {}}); break;
      }
    }
    preview.push_back(std::move(cells));
  }
  return preview;
}

}  // namespace

// `held` includes the refused source: 629,145,600 bytes against the default budget reads as 600
// MiB of 512 MiB.
core::VeskError import_budget_error(std::uint64_t held, std::uint64_t budget) {
  return core::VeskError::other(
             fmt::format("Imports in progress hold too much data ({} MiB of {} MiB)", held / mib, budget / mib))
      .with_hint("Finish or discard another import, then choose the file again.");
}

std::optional<std::uint64_t> make_room_for_import(const EngineState& engine, ImportDrafts::Map& drafts,
                                                  std::uint64_t new_bytes, std::uint64_t budget) {
  // Ids are collected first and removed in a second loop, because removing entries during the walk
  // would break the iteration.
  std::vector<std::uint64_t> stale;
  for (const auto& [id, draft] : drafts) {
    if (!draft.running && !import_draft_connection_current(engine, draft)) stale.push_back(id);
  }
  for (const std::uint64_t id : stale) remove_import_draft(engine, drafts, id);

  // The size counts running drafts too. With 2 running and 3 idle, the two oldest idle ones go and
  // 3 drafts remain; with 4 running and none idle, nothing can go and the loop gives up.
  while (drafts.size() > import_kept_drafts) {
    if (!remove_oldest_idle(engine, drafts)) break;
  }
  for (;;) {
    // Summed afresh on each turn, since an eviction changes it. With 300 MiB idle, 150 MiB running
    // and 200 MiB new, the total of 650 MiB exceeds 512, the idle draft goes, and 350 MiB fits.
    // Each turn either returns or removes a draft, so the loop ends.
    const std::uint64_t held = held_total(drafts) + new_bytes;
    if (held <= budget) return std::nullopt;
    if (!remove_oldest_idle(engine, drafts)) return held;
  }
}

base::Async<core::Result<ImportParseOutcome>> register_import_source(EngineContext engine, ImportConnection connection,
                                                                     std::uint64_t core_handle, std::string content,
                                                                     bool is_text, core::ExportFormat format,
                                                                     core::ImportParseOptions options,
                                                                     std::optional<std::uint64_t> file_bytes) {
  // Owns everything it uses, since it runs on another thread. It is mutable so that the content
  // can be moved on into the source, which makes it good for one call only.
  auto parse = [content = std::move(content), is_text, format, options]() mutable {
    auto source = is_text ? core::ImportSource::text(std::move(content)) : core::ImportSource::file(std::move(content));
    return core::read_import_source(source, format, options, import_memory_budget);
  };
  // Declared outside the try so that it can be read after it. Each handler leaves the function, so
  // past them the optional is filled, and what remains to test is the Result inside it.
  std::optional<core::Result<core::ParsedImportSource>> parsed;
  // The catch-all has to stay last: ahead of it, an abort is passed on and a memory shortage gets
  // its own message, where otherwise both would be reported as an unreadable file.
  try {
    parsed = co_await base::run_blocking(std::move(parse));
  } catch (const boost::system::system_error&) {
    throw;  // an abort of the waiting task unwinds as one
  } catch (const std::bad_alloc&) {
    co_return core::fail(out_of_memory());
  } catch (...) {
    co_return core::fail(unreadable());
  }
  if (!*parsed) co_return std::unexpected(std::move(parsed->error()));
  core::ParsedImportSource& result = **parsed;
  ImportParseOutcome outcome;
  outcome.format = format;
  outcome.total_rows = result.rows.size();
  outcome.options = result.options;
  outcome.legacy = result.legacy;
  outcome.detected_encoding = result.detected_encoding;
  outcome.suggested_delimiter = result.suggested_delimiter;
  outcome.warnings = std::move(result.notes);
  outcome.file_bytes = file_bytes;
  // This moves the headers and rows out of `result`, which is why the rows were counted above and
  // the headers and preview are read from `source`.
  SharedImportSource source = share_import_source(result);
  outcome.headers = source->headers;
  outcome.preview = preview_of(*source);
  // Taken before the budget is checked, so a refused import uses up its id. Eviction goes by id,
  // which makes this number the draft's age.
  outcome.draft_id = engine->import_drafts->take_draft_id();

  {
    ImportDrafts& table = *engine->import_drafts;
    std::lock_guard guard(table.mutex);
    // A refusal returns from here, which releases the lock and lets go of the new source; no draft
    // has been stored yet.
    if (auto held = make_room_for_import(*engine, table.drafts, source->source_bytes)) {
      co_return core::fail(import_budget_error(*held, import_memory_budget));
    }
    ImportDraft draft;
    draft.draft_id = outcome.draft_id;
    draft.connection_id = std::move(connection.connection_id);
    draft.core_handle = core_handle;
    // The generation seen before the parse, not the current one, so a connection reopened in the
    // meantime does not pass for the one this draft was made on.
    draft.generation = connection.generation;
    draft.source = std::move(source);
    table.drafts.emplace(outcome.draft_id, std::move(draft));
  }
  start_import_draft_watcher(engine);
  co_return outcome;
}

base::Async<core::Result<ImportParseOutcome>> parse_import_file(EngineContext engine, std::uint64_t core_handle,
                                                                std::string path, core::ExportFormat format,
                                                                core::ImportParseOptions options) {
  // Resolved before the read, so a bad handle costs no file access.
  auto connection = resolve_import_connection(*engine, core_handle);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  auto read = [path = std::move(path)] { return read_import_file(path); };
  std::optional<core::Result<std::string>> bytes;
  try {
    bytes = co_await base::run_blocking(std::move(read));
  } catch (const boost::system::system_error&) {
    throw;
  } catch (const std::bad_alloc&) {
    co_return core::fail(out_of_memory());
  } catch (...) {
    co_return core::fail(unreadable());
  }
  if (!*bytes) co_return std::unexpected(std::move(bytes->error()));
  // Taken in its own statement because the call below moves the bytes away, and the order in which
  // its arguments are set up is not fixed.
  const std::uint64_t size = (*bytes)->size();
  auto registering = register_import_source(std::move(engine), std::move(*connection), core_handle,
                                            std::move(**bytes), false, format, std::move(options), size);
  co_return co_await std::move(registering);
}

base::Async<core::Result<ImportParseOutcome>> parse_import_text(EngineContext engine, std::uint64_t core_handle,
                                                                std::string text, core::ExportFormat format,
                                                                core::ImportParseOptions options) {
  auto connection = resolve_import_connection(*engine, core_handle);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  // Tested before any parsing; a text of exactly the limit passes.
  if (text.size() > import_max_source_bytes) co_return core::fail(import_source_too_large_error());
  auto registering = register_import_source(std::move(engine), std::move(*connection), core_handle, std::move(text),
                                            true, format, std::move(options), std::nullopt);
  co_return co_await std::move(registering);
}

}  // namespace vesk::engine
