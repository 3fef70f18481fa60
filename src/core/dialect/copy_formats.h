#pragma once
// Copied rows of an open table as one clipboard text, in one of five
// formats. Pure: reads what it is given, never fails.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/engine_records.h"
#include "core/catalog/grid_column.h"
#include "core/catalog/table_ref.h"
#include "core/engine/engine_kind.h"

namespace vesk::core {

enum class CopyRowsFormat : std::uint8_t { Tsv = 0, Csv = 1, Json = 2, Insert = 3, Markdown = 4 };

struct CopySettings {
  std::string null_text;       // "", "NULL" or "\N": a NULL in the delimited formats
  char32_t delimiter = U'\t';  // the "tsv" field separator: ",", tab or ";"
  // MySQL's session reads backslash escapes in literals (its default mode),
  // so "insert" doubles each backslash; off under NO_BACKSLASH_ESCAPES.
  bool backslash_escapes = true;
  // "insert" leaves generated columns out; this writes the columns it keeps
  // with OVERRIDING SYSTEM VALUE on PostgreSQL (see keep_identity_columns).
  bool override_identity = false;
};

// The field for delimited text: quoted (inner double quotes doubled) when it
// holds the separator, a line feed or a carriage return, begins with a
// double quote, equals the NULL text or "\N", or is empty while the NULL
// text is.
std::string quote_delimited_field(char32_t separator, std::string_view null_text, std::string_view field);

// The field for CSV: quoted when it holds a line feed, a carriage return, a
// double quote or a comma, or equals the NULL text or "\N" (the empty text
// when the NULL text is empty).
std::string quote_csv_field(std::string_view null_text, std::string_view field);

// `column_list` holds valid column indexes without repeats; a row shorter
// than a column index has NULL there. Lines are joined by "\n", with none at
// the end.
std::string format_copied_rows(CopyRowsFormat format, EngineKind engine, const TableRef& table,
                               std::span<const GridColumn> columns, std::span<const std::size_t> column_list,
                               std::span<const PageRow> rows, const CopySettings& settings);

// The same text built a row at a time, so a long copy holds its text and
// not its rows as well. A row's own text can be made before its place is
// known (rows read out of order) and added later; the writer reads
// `columns` and `column_list` until it is finished.
class CopiedRowsText {
 public:
  CopiedRowsText(CopyRowsFormat format, EngineKind engine, const TableRef& table, std::span<const GridColumn> columns,
                 std::span<const std::size_t> column_list, const CopySettings& settings);

  // `storage_classes`: the SQLite storage class letters of the row's cells
  // (as `TablePage` gives them), empty when not known; where known, an
  // INSERT or JSON copy writes each value as what it is, whatever the
  // column's type.
  std::string row_text(const PageRow& row, std::string_view storage_classes = {}) const;
  // Whether a copy in this form on this engine reads storage classes.
  bool uses_storage_classes() const;
  void add_row_text(std::string_view row);
  void add_row(const PageRow& row) { add_row_text(row_text(row)); }
  // Room for `row_bytes` more of rows' own text and their separators.
  void reserve(std::size_t row_bytes, std::size_t rows);
  std::string finish() &&;

 private:
  CopyRowsFormat format_;
  EngineKind engine_;
  std::span<const GridColumn> columns_;
  std::span<const std::size_t> column_list_;
  CopySettings settings_;
  std::string separator_;    // between fields of the delimited formats
  std::string insert_head_;  // "INSERT INTO t (names) VALUES ("
  std::vector<std::size_t> insert_columns_;  // of `column_list`, those not generated
  std::string text_;
  std::size_t rows_ = 0;
};

}  // namespace vesk::core
