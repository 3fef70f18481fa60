#pragma once
// The in-memory step before an import touches the database: every source
// row mapped onto the target columns and each value checked for its column.
// Rows that pass are what the import writes; the others become problems,
// bounded so a broken file cannot make the reply large.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"
#include "core/transfer/import/import_row_set.h"
#include "engine/transfer/import_records.h"
#include "engine/transfer/import_table_rules.h"

namespace vesk::engine {

// The values of one source row to write, by column name in target column
// order; a column the table fills itself has no pair.
using MappedRow = core::ImportRow;

inline constexpr std::size_t import_row_problem_cap = 100;
inline constexpr std::size_t import_problem_chars = 300;

struct ImportRowCheck {
  // The rows that passed, in source order, as places in the source: only a
  // binary column's values are written in another form than their text.
  core::ImportRowSet rows;
  std::vector<ImportProblem> problems;  // errors, at most the cap
  bool truncated = false;               // more problems existed than were kept
};

// The whole check: the mapping against the columns and headers (errors of
// the whole check), then every row, in one pass that copies no value that
// is written as its source text. PostgreSQL text cannot hold NUL: on
// PostgreSQL such rows are problems too, kept after the refused values
// under the cap; other engines write them.
core::Result<ImportRowCheck> check_import_rows(const SharedImportSource& source, const std::vector<ImportColumn>& columns,
                                               const std::vector<MappingEntry>& mapping, core::EngineKind engine);

// Every row, or the first row's error ("Row {n}, {column}: {message}").
core::Result<std::vector<MappedRow>> map_source_rows(std::span<const core::ImportSourceRow> rows,
                                                     const std::vector<ImportColumn>& columns,
                                                     const std::vector<MappingEntry>& mapping,
                                                     core::EngineKind engine);

// One row; `position` (0-based) numbers it in the error.
core::Result<MappedRow> map_source_row(const core::ImportSourceRow& row, std::size_t position,
                                       const std::vector<ImportColumn>& columns,
                                       const std::vector<MappingEntry>& mapping, core::EngineKind engine);

}  // namespace vesk::engine
