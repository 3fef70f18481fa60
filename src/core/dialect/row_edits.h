#pragma once
// One table's staged row edits as parameterised statements. Updates and
// deletes name their rows by key and by the values the grid loaded, so a row
// that someone else changed meanwhile is not touched and the save can tell.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/grid_column.h"
#include "core/catalog/table_ref.h"
#include "core/dialect/cell_checks.h"
#include "core/dialect/table_queries.h"
#include "core/engine/result_text_settings.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

struct RowUpdate {
  std::vector<std::string> key;   // one value per key column, in key order
  std::vector<CellEdit> values;   // the new values
  std::vector<CellEdit> original; // values as the grid loaded them

  friend bool operator==(const RowUpdate&, const RowUpdate&) = default;
};

struct RowInsert {
  std::vector<CellEdit> cells;

  friend bool operator==(const RowInsert&, const RowInsert&) = default;
};

struct RowDelete {
  std::vector<std::string> key;
  std::vector<CellEdit> original;

  friend bool operator==(const RowDelete&, const RowDelete&) = default;
};

struct TableEdits {
  TableRef table;
  std::vector<RowUpdate> updates;
  std::vector<RowInsert> inserts;
  std::vector<RowDelete> deletes;
  // The key columns, in key order, that the key values of the updates and
  // deletes were staged under. A save whose table is keyed otherwise by the
  // time it holds its locks writes nothing: the same values under another
  // key name other rows. Left empty, the key is not compared (callers that
  // stage rows by key always give it).
  std::vector<std::string> key_columns;
  // The session settings the key values and loaded values were read under
  // (a query result's); the save reads them under the same, for its
  // transaction only. None for rows the engine's own sessions read.
  std::optional<ResultTextSettings> text_settings;

  friend bool operator==(const TableEdits&, const TableEdits&) = default;
};

// What a statement must do: an update changes exactly one row, a delete
// exactly `rows` rows; an insert's count is not compared.
struct RowEffect {
  enum class Kind : std::uint8_t { Update, Insert, Delete };
  Kind kind = Kind::Update;
  std::uint64_t rows = 0;  // Delete only

  static RowEffect update() { return {Kind::Update, 0}; }
  static RowEffect insert() { return {Kind::Insert, 0}; }
  static RowEffect remove(std::uint64_t rows) { return {Kind::Delete, rows}; }

  friend bool operator==(const RowEffect&, const RowEffect&) = default;
};

struct RowStatement {
  RowEffect effect;
  std::string sql;
  std::vector<std::optional<std::string>> params;  // absent binds SQL NULL
  std::string label;        // key values of an update, "<n> selected rows" of a delete
  std::uint64_t change = 0; // 1-based number of the first change it carries
  std::uint64_t total = 0;  // changes of the table (later: of the save)

  friend bool operator==(const RowStatement&, const RowStatement&) = default;
};

// A value for a SQLite column without a declared type, which keeps what it
// is given: `operand` (a placeholder or a literal, named more than once) is
// stored as the number SQLite reads from it when SQLite writes that number
// back as the same text (42, 1.5), any other text (007, 1.50, 0x10) as the
// text, a blob or NULL as it is.
std::string sqlite_untyped_value(std::string_view operand);

// Column name to the type a PostgreSQL parameter for it is cast to.
using CastTypes = std::map<std::string, std::string, std::less<>>;

// A delete statement carries at most this many rows.
inline constexpr std::size_t max_rows_per_delete = 500;

// Parameters one statement may carry.
std::size_t statement_parameter_limit(SqlDialect dialect);

// Deletes first, then updates, then inserts; or the first refusal.
Result<std::vector<RowStatement>> build_row_edit_sql(SqlDialect dialect, const TableRef& table,
                                                     std::span<const GridColumn> columns, const CastTypes& cast_types,
                                                     std::span<const RowUpdate> updates,
                                                     std::span<const RowInsert> inserts,
                                                     std::span<const RowDelete> deletes);

// Reads one column of the row with the given key values, as text.
Result<TableQuery> build_row_key_filter(SqlDialect dialect, const TableRef& table,
                                        std::span<const GridColumn> columns, std::span<const std::string> key,
                                        std::string_view column);

}  // namespace vesk::core
