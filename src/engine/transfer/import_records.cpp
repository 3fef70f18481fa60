/*
 * Holds the parsed source that the steps of an import share, measures its memory and words the
 * problem lines. A parse result is emptied into it once, and from then on it is reached through a
 * pointer to const. The last holder to let go runs the destructor, which frees the blocks and, for
 * a large source, hands memory back to the system.
 */
#include "engine/transfer/import_records.h"

#include <fmt/format.h>
#include <malloc.h>

namespace vesk::engine {

namespace {

// Below this a source's blocks are few enough to leave to the allocator.
constexpr std::uint64_t released_source_bytes = 16ull << 20;

}  // namespace

ImportSource::~ImportSource() {
  const bool large = source_bytes >= released_source_bytes;
  // Freed by hand because members are destroyed only after this body, and the trim below would
  // otherwise run while their blocks were still in use.
  rows.clear();
  rows.shrink_to_fit();
  headers.clear();
  headers.shrink_to_fit();
  if (large) ::malloc_trim(0);
}

SourceCellView ImportSource::cell(std::size_t row, std::size_t column) const {
  // `row` is not checked and must be below the row count; only `column` may run past the end.
  const core::ImportSourceRow& cells = rows[row];
  return column < cells.size() ? cells[column] : SourceCellView{SourceCell::Kind::Absent, {}};
}

std::uint64_t ImportSource::held_bytes() const {
  std::uint64_t bytes = core::allocated_bytes(headers.capacity() * sizeof(std::string)) +
                        core::allocated_bytes(rows.capacity() * sizeof(core::ImportSourceRow));
  for (const std::string& header : headers) {
    // A short name lives inside its record.
    if (header.capacity() > std::string().capacity()) bytes += core::allocated_bytes(header.capacity() + 1);
  }
  // The array of row records was counted above, so each row's own record is taken off here to
  // avoid counting it twice.
  for (const core::ImportSourceRow& row : rows) bytes += row.held_bytes() - sizeof(core::ImportSourceRow);
  return bytes;
}

SharedImportSource share_import_source(core::ParsedImportSource& parsed) {
  auto source = std::make_shared<ImportSource>();
  source->headers = std::move(parsed.headers);
  source->rows = std::move(parsed.rows);
  source->source_bytes = parsed.memory_size;
  return source;
}

// A problem with a column but no row gives the message alone.
std::string import_problem_text(const ImportProblem& problem) {
  if (problem.row && problem.column) return fmt::format("Row {}, {}: {}", *problem.row, *problem.column, problem.message);
  if (problem.row) return fmt::format("Row {}: {}", *problem.row, problem.message);
  return problem.message;
}

}  // namespace vesk::engine
