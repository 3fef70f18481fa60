#pragma once
// The SQL of the table grid's reads: one page, the row count, the distinct
// values of a column and the export of every matching row, and the decoding
// of page rows. Pure text work: the engines bind and run the statements.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/engine_records.h"
#include "core/catalog/grid_column.h"
#include "core/catalog/table_ref.h"
#include "core/dialect/filter.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

struct TableQuery {
  std::string sql;
  std::vector<std::string> params;       // bound as text, in placeholder order
  std::vector<std::size_t> cut_columns;  // ascending; only the page query has any

  friend bool operator==(const TableQuery&, const TableQuery&) = default;
};

struct TableSort {
  std::string column;
  bool descending = false;

  friend bool operator==(const TableSort&, const TableSort&) = default;
};

struct PageRequest {
  std::vector<TableSort> sorts;
  TableFilter filter;
  std::optional<TableSort> sort;  // applied before `sorts`
  std::uint64_t offset = 0;
  std::uint32_t limit = 0;

  friend bool operator==(const PageRequest&, const PageRequest&) = default;
};

struct ExportRequest {
  TableFilter filter;
  std::optional<TableSort> sort;
  std::vector<TableSort> sorts;
  // MySQL: read TIMESTAMP values in UTC (the session zone '+00:00'), as the
  // SQL export writes them.
  bool utc_timestamps = false;
  // MySQL: one more value after the columns' counts the row's TIMESTAMP
  // values whose text in the session's zone reads back as another instant
  // (an hour the zone repeats).
  bool count_repeated_hours = false;

  friend bool operator==(const ExportRequest&, const ExportRequest&) = default;
};

// Values longer than this many bytes come back cut in a page ...
inline constexpr std::uint64_t cut_threshold_bytes = 4096;
// ... to a prefix of this many characters (bytes for binary values).
inline constexpr std::uint64_t cut_prefix_units = 2048;

// The expression that reads a column as text; binary values of MySQL and
// SQLite come back as binary cell texts.
std::string column_text_expr(SqlDialect dialect, const GridColumn& column);

// `row_identity` is written unchanged at the end of the ORDER BY of a table
// without key columns (such as "ctid").
Result<TableQuery> table_page_sql(SqlDialect dialect, const TableRef& table, std::span<const GridColumn> columns,
                                  const PageRequest& request, std::optional<std::string_view> row_identity);

Result<TableQuery> count_rows_sql(SqlDialect dialect, const TableRef& table, std::span<const GridColumn> columns,
                                  const TableFilter& filter);

TableQuery distinct_values_sql(SqlDialect dialect, const TableRef& table, std::string_view column,
                               std::uint32_t limit);

Result<TableQuery> export_select_sql(SqlDialect dialect, const TableRef& table, std::span<const GridColumn> columns,
                                     const ExportRequest& request);

// The columns that have a key position, ordered by it (ties keep table order).
std::vector<const GridColumn*> ordered_key_columns(std::span<const GridColumn> columns);

// Turns the length values at the end of a page row into cut cell texts and
// keeps exactly the visible columns.
PageRow split_row_key_values(PageRow row, std::size_t visible, std::span<const std::size_t> cut_columns);

// Decodes the rows of a page query as the driver gave them (one optional
// text per result column, NULL absent); the driver has already read every
// value as text, so nothing can fail here.
std::vector<PageRow> decode_page_rows(std::vector<PageRow> rows, std::size_t visible,
                                      std::span<const std::size_t> cut_columns);

}  // namespace vesk::core
