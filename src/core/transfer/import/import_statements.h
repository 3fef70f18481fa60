#pragma once
// A prepared import: rows already mapped onto one table, checked against its
// columns and written as batched INSERT statements between BEGIN and COMMIT.
// Only the structure read touches the database; the rest builds text. The
// rows stay places in their source (`ImportRowSet`) throughout.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/table_ref.h"
#include "core/catalog/table_structure.h"
#include "core/engine/engine.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"
#include "core/run/import_script.h"
#include "core/transfer/import/import_row_set.h"

namespace vesk::core {

struct ImportStatement {
  std::string sql;
  std::uint32_t first_row = 0;  // 1-based positions of the rows it inserts
  std::uint32_t last_row = 0;

  friend bool operator==(const ImportStatement&, const ImportStatement&) = default;
};

struct PreparedImport {
  TableRef table;
  TableStructure structure;                 // as read when the import was prepared
  ImportRowSet rows;                        // the checked rows, values as written
  std::vector<ImportStatement> statements;  // BEGIN, one INSERT per batch, COMMIT
  std::vector<std::uint64_t> batch_rows;    // rows of each INSERT
  std::optional<std::vector<std::string>> key_columns;  // upsert key; absent for append
  // Unprepared rows (no statements) with `structure` read with the table's
  // CREATE and its storage engine checked: prepared against it, not read
  // again.
  bool structure_current = false;

  friend bool operator==(const PreparedImport&, const PreparedImport&) = default;
};

// Consecutive rows [start, end) that go into one INSERT.
struct ImportBatch {
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const ImportBatch&, const ImportBatch&) = default;
};

inline constexpr std::size_t import_batch_max_rows = 500;
inline constexpr std::size_t import_batch_max_bytes = 1048576;

std::vector<ImportBatch> plan_import_batches(const ImportRowSet& rows,
                                             const std::optional<std::vector<std::string>>& key_columns);

// The literal of one import value: NULL, the binary form for a binary cell
// text, or the text in a form that survives any session setting.
std::string import_value_literal(EngineKind kind, std::optional<std::string_view> value);
// The same literal, appended to `out`.
void append_import_value_literal(std::string& out, EngineKind kind, std::optional<std::string_view> value);

// The INSERT of one batch of `rows` into the table of `structure`, with a
// placeholder for each value, and the values in that order. Empty for a
// batch that could not be written.
BoundStatement bound_import_insert(EngineKind kind, const std::string& quoted_table, const TableStructure& structure,
                                   const ImportRowSet& rows, ImportBatch batch,
                                   const std::optional<std::vector<std::string>>& key_columns);

// Everything after the structure read.
Result<PreparedImport> prepare_import(EngineKind kind, TableRef table, TableStructure structure, ImportRowSet rows,
                                      std::optional<std::vector<std::string>> key_columns);
Result<PreparedImport> prepare_import(EngineKind kind, TableRef table, TableStructure structure,
                                      std::vector<ImportRow> rows,
                                      std::optional<std::vector<std::string>> key_columns);

// Reads the table's structure, then prepares the import.
base::Async<Result<PreparedImport>> import_rows(EngineHandle engine, TableRef table, ImportRowSet rows,
                                                std::optional<std::vector<std::string>> key_columns);
base::Async<Result<PreparedImport>> import_rows(EngineHandle engine, TableRef table, std::vector<ImportRow> rows,
                                                std::optional<std::vector<std::string>> key_columns);

}  // namespace vesk::core
