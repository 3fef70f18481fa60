#pragma once
// The records every step of a row import shares: the parsed source, held
// once and read by the draft, the checks and the run without ever being
// copied; and the problems the checks report.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/transfer/import/import_source.h"

namespace vesk::engine {

// Text, Null, or Absent (a key a JSON row lacks, and every cell past the end
// of a short row): the parse's own cells, read in place from their rows.
using SourceCell = core::ImportSourceCell;
using SourceCellView = core::ImportSourceCellView;

// A parsed source, never changed after it is made. Whoever lets go of it
// last gives its memory back to the system: the many small blocks of a
// large source would otherwise stay with the process after a discard.
struct ImportSource {
  ~ImportSource();

  std::vector<std::string> headers;
  std::vector<core::ImportSourceRow> rows;
  // The parse's `memory_size`: what the import memory budget counts.
  std::uint64_t source_bytes = 0;

  // The cell at `column` of `row`; Absent past the row's end.
  SourceCellView cell(std::size_t row, std::size_t column) const;
  // What the headers and rows really hold: their records and the blocks
  // they allocated.
  std::uint64_t held_bytes() const;
};

using SharedImportSource = std::shared_ptr<const ImportSource>;

// Takes the parse's headers and rows over (moved, not copied).
SharedImportSource share_import_source(core::ParsedImportSource& parsed);

// A problem found while an import is checked; its line for the owner is
// built only when the reply is written.
using ImportProblem = core::ImportProblem;

// "Row {row}, {column}: {message}", "Row {row}: {message}", or the message.
std::string import_problem_text(const ImportProblem& problem);

}  // namespace vesk::engine
