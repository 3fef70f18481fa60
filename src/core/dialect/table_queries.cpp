/*
 * Builds the SELECT statements that read a table's page, row count, distinct values or export in
 * each SQL dialect, and decodes the rows of a page. Values are selected as text expressions, in
 * which a leading NUL and a marker tell binary values from text. A page shortens long cells and
 * appends their lengths as extra result columns, which decode_page_rows folds back into the cells,
 * so the query and the decoder must agree on the column order. Filter values go through a
 * ParamList into the query's parameters, and a filter or sort that cannot be built returns its
 * error instead of a query.
 */
#include "core/dialect/table_queries.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "base/text/white_space.h"
#include "core/sql/sql_words.h"
#include "core/dialect/cell_checks.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/quoting.h"

namespace vesk::core {

namespace {

std::string text_of(SqlDialect dialect, std::string_view expr) { return text_expression(dialect, expr); }

// The type's base name, before any size: "bit(8)" is a bit.
std::string lower_type(const GridColumn& column) {
  // Cuts at the first space as well, so "int unsigned" gives "int"; a name with neither character
  // is kept whole, since substr accepts npos as the count.
  return ascii_lower(std::string_view(column.data_type).substr(0, column.data_type.find_first_of("( ")));
}

// MySQL's HEX of a BIT value is the hex of its number, with an odd count of
// digits for values below 16; the value's bytes are what a binary text needs.
std::string mysql_hex(const GridColumn& column, std::string_view col) {
  if (lower_type(column) == "bit") return fmt::format("HEX(CAST({} AS BINARY))", col);
  return fmt::format("HEX({})", col);
}

// MySQL writes a FLOAT with six digits, which reads back as another float;
// the double it widens to is written with every digit it needs.
std::string mysql_text(const GridColumn& column, std::string_view col) {
  if (lower_type(column) == "float") return fmt::format("CAST(CAST({} AS DOUBLE) AS CHAR)", col);
  return fmt::format("CAST({} AS CHAR)", col);
}

// Classes whose values may be texts that begin with NUL.
bool may_begin_with_nul(ValueClass value_class) {
  return value_class == ValueClass::Text || value_class == ValueClass::Json || value_class == ValueClass::Enum ||
         value_class == ValueClass::Other;
}

// The text expression `text` (read in the connection's character set, where
// NUL is one zero byte) with a text that begins with NUL in its marked form,
// so that no real text reads as one of the markers.
std::string mysql_marked(const std::string& text) {
  return fmt::format("CASE WHEN LEFT(CAST({0} AS BINARY), 1) = X'00' THEN CONCAT(CHAR(0), 'vesk-text:', {0}) "
                     "ELSE {0} END",
                     text);
}

// The same for SQLite, whose value `col` is known to be text here. The
// test compares the first character, in the file's encoding, with NUL: in a
// UTF-16 file the first byte alone is zero for many other characters.
std::string sqlite_marked(std::string_view col, const std::string& text) {
  // Yields only a WHEN branch with a trailing space, to be spliced into a caller's CASE right
  // before another branch or ELSE. The length of char(0) as a blob is one byte in a UTF-8 file and
  // two in a UTF-16 file, so the comparison covers one whole character in both.
  return fmt::format(
      "WHEN substr(CAST({0} AS BLOB), 1, length(CAST(char(0) AS BLOB))) = CAST(char(0) AS BLOB) "
      "THEN char(0) || 'vesk-text:' || {1} ",
      col, text);
}

bool is_cut_class(ValueClass value_class) {
  return value_class == ValueClass::Text || value_class == ValueClass::Json || value_class == ValueClass::Other;
}

// `length` counts bytes and is compared with cut_threshold_bytes; `prefix` is what the cell shows
// once the length is above it.
struct CutExprs {
  std::string length;
  std::string prefix;
};

// The prefix is counted in characters for text but in bytes for MySQL binary columns and SQLite
// blobs, where each byte then becomes two hex digits. A prefix of text can therefore hold more
// bytes than cut_prefix_units.
CutExprs cut_exprs(SqlDialect dialect, const GridColumn& column, const std::string& col) {
  const bool binary = is_binary_or_spatial_type(dialect, column);
  switch (dialect) {
    case SqlDialect::MySql:
      if (binary) {
        return {fmt::format("LENGTH({})", col),
                fmt::format("CONCAT(CHAR(0), 'vesk-binary:', HEX(LEFT({}, {})))", col, cut_prefix_units)};
      }
      return {fmt::format("LENGTH(CAST({} AS CHAR))", col),
              mysql_marked(fmt::format("LEFT(CAST({} AS CHAR), {})", col, cut_prefix_units))};
    // SQLite stores a type with each value, not each column, so blob or text is decided per row by
    // typeof and the column's declared type is not consulted.
    case SqlDialect::Sqlite: {
      const std::string prefix = fmt::format("substr(CAST({} AS TEXT), 1, {})", col, cut_prefix_units);
      return {fmt::format("length(CAST({} AS BLOB))", col),
              fmt::format("CASE WHEN typeof({0}) = 'blob' THEN char(0) || 'vesk-binary:' || hex(substr({0}, 1, {1})) "
                          "{2}ELSE {3} END",
                          col, cut_prefix_units, sqlite_marked(col, prefix), prefix)};
    }
    default:
      return {binary ? fmt::format("octet_length({})", col) : fmt::format("octet_length({}::text)", col),
              fmt::format("left({}::text, {})", col, cut_prefix_units)};
  }
}

Result<std::string> order_by_text(SqlDialect dialect, const TableRef& table, std::span<const GridColumn> columns,
                                  const std::optional<TableSort>& sort, const std::vector<TableSort>& sorts,
                                  std::optional<std::string_view> row_identity) {
  const std::string qualified = quote_qualified(dialect, table);
  // Sort columns are qualified with the table, because a bare name in ORDER BY may be taken for a
  // result alias: a table column named c0 would otherwise clash with the alias c0 of the first
  // item.
  const auto reference = [&](const GridColumn& column) { return qualified + "." + quote_ident(dialect, column.name); };
  std::vector<std::string> items;
  std::vector<const TableSort*> keys;
  // The single `sort` ranks before the entries of `sorts`, which follow in their given order.
  if (sort) keys.push_back(&*sort);
  for (const TableSort& key : sorts) keys.push_back(&key);
  for (const TableSort* key : keys) {
    auto found = find_column(columns, key->column);
    if (!found) return fail(std::move(found.error()));
    const GridColumn* column = *found;
    const std::string ref = reference(*column);
    // Sorted by their text, since such types may have no order of their own; PostgreSQL's json,
    // for one, has no ordering operator. Other classes sort by the value itself, so numbers keep
    // numeric order.
    const bool as_text = column->value_class == ValueClass::Json || column->value_class == ValueClass::Other;
    const std::string k = as_text ? text_of(dialect, ref) : ref;
    const char* direction = key->descending ? "DESC" : "ASC";
    if (dialect == SqlDialect::MySql) {
      // MySQL has no NULLS LAST; this item puts NULLs last in both directions.
      items.push_back(fmt::format("CASE WHEN {} IS NULL THEN 1 ELSE 0 END", ref));
      items.push_back(fmt::format("{} {}", k, direction));
    } else {
      items.push_back(fmt::format("{} {} NULLS LAST", k, direction));
    }
  }
  // The tie-break makes LIMIT/OFFSET pages stable.
  const std::vector<const GridColumn*> key_columns = ordered_key_columns(columns);
  // The key is preferred, then the caller's row identity, which goes into the SQL as given,
  // unquoted. With neither, every column's text is a tie-break, so rows that still tie have equal
  // texts throughout.
  if (!key_columns.empty()) {
    for (const GridColumn* column : key_columns) items.push_back(reference(*column));
  } else if (row_identity) {
    items.emplace_back(*row_identity);
  } else {
    for (const GridColumn& column : columns) items.push_back(text_of(dialect, reference(column)));
  }
  if (items.empty()) return std::string();
  return " ORDER BY " + fmt::format("{}", fmt::join(items, ", "));
}

// The index is the column's position in the table, not its place among the items: if columns 0 and
// 2 can be cut, their lengths are n0 and n2.
std::string alias(SqlDialect dialect, char letter, std::size_t index) {
  return quote_ident(dialect, fmt::format("{}{}", letter, index));
}

// No value means that the number of result columns is not checked for that dialect.
std::optional<std::size_t> result_column_limit(SqlDialect dialect) {
  switch (dialect) {
    case SqlDialect::Postgres: return 1664;
    case SqlDialect::Sqlite: return 2000;
    default: return std::nullopt;
  }
}

// Unlike column_text_expr, binary values come as bare hex without a marker: the bytes 0A FF give
// 0AFF, or 0aff on PostgreSQL. Text is not marked either, so the hex cannot be told from text by
// its content alone; on SQLite export_select_sql adds the typeof columns for that. A SQLite real
// is passed through as a number, as its text form would lose digits.
std::string export_expr(SqlDialect dialect, const GridColumn& column, const std::string& col) {
  const bool binary = is_binary_or_spatial_type(dialect, column);
  switch (dialect) {
    case SqlDialect::MySql: return binary ? mysql_hex(column, col) : mysql_text(column, col);
    case SqlDialect::Sqlite:
      return fmt::format("CASE WHEN typeof({0})='blob' THEN hex({0}) WHEN typeof({0})='real' THEN {0} "
                         "ELSE CAST({0} AS TEXT) END",
                         col);
    default:
      if (!binary) return col + "::text";
      return fmt::format("encode({},'hex')", col);
  }
}

}  // namespace

std::string column_text_expr(SqlDialect dialect, const GridColumn& column) {
  const std::string col = quote_ident(dialect, column.name);
  switch (dialect) {
    case SqlDialect::MySql:
      if (column.value_class == ValueClass::Bool && lower_type(column) == "bit") {
        // A BIT cast straight to CHAR gives its raw byte; going through UNSIGNED gives the digits
        // 0 or 1.
        return fmt::format("CAST(CAST({} AS UNSIGNED) AS CHAR)", col);
      }
      if (is_binary_or_spatial_type(dialect, column)) {
        return fmt::format("CASE WHEN {} IS NULL THEN NULL ELSE CONCAT(CHAR(0), 'vesk-binary:', {}) END", col,
                           mysql_hex(column, col));
      }
      if (may_begin_with_nul(column.value_class)) return mysql_marked(mysql_text(column, col));
      return mysql_text(column, col);
    case SqlDialect::Sqlite: {
      // A number comes as itself, so the reader knows its storage class and
      // writes a real in the digits that read back as the same double
      // (SQLite's text of it keeps 15).
      const std::string text = fmt::format("CAST({} AS TEXT)", col);
      // A NULL matches none of the WHEN branches, since comparing with it is never true, and the
      // ELSE casts it to a NULL again. The number branch must stay ahead of the text test, which
      // expects a text value.
      return fmt::format("CASE WHEN typeof({0}) = 'blob' THEN char(0) || 'vesk-binary:' || hex({0}) "
                         "WHEN typeof({0}) IN ('integer', 'real') THEN {0} {1}ELSE {2} END",
                         col, sqlite_marked(col, text), text);
    }
    default: return col + "::text";
  }
}

Result<TableQuery> table_page_sql(SqlDialect dialect, const TableRef& table, std::span<const GridColumn> columns,
                                  const PageRequest& request, std::optional<std::string_view> row_identity) {
  TableQuery query;
  std::vector<std::string> items;
  std::vector<std::string> length_items;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const GridColumn& column = columns[i];
    const std::string text = column_text_expr(dialect, column);
    if (!is_cut_class(column.value_class)) {
      items.push_back(fmt::format("{} AS {}", text, alias(dialect, 'c', i)));
      continue;
    }
    const std::string col = quote_ident(dialect, column.name);
    const CutExprs cut = cut_exprs(dialect, column, col);
    query.cut_columns.push_back(i);
    // For a NULL cell the length is NULL and the comparison is not true, so the cell stays NULL
    // through the ELSE branch.
    items.push_back(fmt::format("CASE WHEN {} > {} THEN {} ELSE {} END AS {}", cut.length, cut_threshold_bytes,
                                cut.prefix, text, alias(dialect, 'c', i)));
    // Without an ELSE, the length is NULL for a cell that was not cut; split_row_key_values takes
    // that as the sign to leave the cell alone.
    length_items.push_back(fmt::format("CASE WHEN {} > {} THEN {} END AS {}", cut.length, cut_threshold_bytes,
                                       text_of(dialect, cut.length), alias(dialect, 'n', i)));
  }
  // The lengths go after all visible columns, in the order of cut_columns. The decoder finds them
  // by that position, not by alias.
  items.insert(items.end(), length_items.begin(), length_items.end());
  // Checked after the lengths are added, as they count too: on PostgreSQL 1000 columns of which
  // 700 can be cut need 1700 result columns, above 1664.
  if (const auto limit = result_column_limit(dialect); limit && items.size() > *limit) {
    return fail(std::move(VeskError::other("This table has too many columns to show at once"))
                    .with_hint(fmt::format("Showing it needs {} result columns (long text, JSON and binary columns "
                                           "count twice) and {} allows {}. Query the columns you need instead.",
                                           items.size(), engine_kind_label(dialect), *limit)));
  }
  ParamList params(dialect);
  auto where = build_where_clause(dialect, columns, request.filter, params);
  if (!where) return fail(std::move(where.error()));
  auto order = order_by_text(dialect, table, columns, request.sort, request.sorts, row_identity);
  if (!order) return fail(std::move(order.error()));
  // The databases read OFFSET as a signed 64-bit number and refuse a larger
  // one; no table holds that many rows, so the largest signed offset gives
  // the same empty page.
  const std::uint64_t offset =
      std::min<std::uint64_t>(request.offset, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  // Limit and offset are numbers and are written into the text directly; only the filter adds
  // parameters, so their order is that of its placeholders.
  query.sql = fmt::format("SELECT {} FROM {}{}{} LIMIT {} OFFSET {}", fmt::join(items, ", "),
                          quote_qualified(dialect, table), *where, *order, request.limit, offset);
  query.params = std::move(params).take();
  return query;
}

// Uses the same WHERE builder as table_page_sql, so the same filter counts the rows that its pages
// walk through.
Result<TableQuery> count_rows_sql(SqlDialect dialect, const TableRef& table, std::span<const GridColumn> columns,
                                  const TableFilter& filter) {
  ParamList params(dialect);
  auto where = build_where_clause(dialect, columns, filter, params);
  if (!where) return fail(std::move(where.error()));
  return TableQuery{fmt::format("SELECT COUNT(*) FROM {}{}", quote_qualified(dialect, table), *where),
                    std::move(params).take(), {}};
}

// NULLs are left out by the WHERE clause. The column name is quoted but not looked up, so an
// unknown one shows only when the database runs the query.
TableQuery distinct_values_sql(SqlDialect dialect, const TableRef& table, std::string_view column,
                               std::uint32_t limit) {
  const std::string col = quote_ident(dialect, column);
  return TableQuery{fmt::format("SELECT DISTINCT {} AS v FROM {} WHERE {} IS NOT NULL ORDER BY v LIMIT {}",
                                text_of(dialect, col), quote_qualified(dialect, table), col, limit),
                    {},
                    {}};
}

// Result columns come in a fixed order: one per table column, then on MySQL the repeated-hour
// count if requested, or on SQLite one typeof per column. Nothing is cut and there is no LIMIT.
Result<TableQuery> export_select_sql(SqlDialect dialect, const TableRef& table, std::span<const GridColumn> columns,
                                     const ExportRequest& request) {
  std::vector<std::string> items;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string col = quote_ident(dialect, columns[i].name);
    items.push_back(fmt::format("{} AS {}", export_expr(dialect, columns[i], col), alias(dialect, 'c', i)));
  }
  if (dialect == SqlDialect::MySql && request.count_repeated_hours) {
    std::vector<std::string> repeated;
    for (const GridColumn& column : columns) {
      if (!ascii_lower(column.data_type).starts_with("timestamp")) continue;
      const std::string col = quote_ident(dialect, column.name);
      // When clocks go back, a local time such as 02:30 can occur twice. The stored timestamp
      // knows which one it is, but the DATETIME cast keeps only the local time, which converts
      // back to one of the two; a difference marks the other. The (6) keeps the microseconds, as
      // rounding them away would also make a difference. COALESCE counts a NULL as 0, so that it
      // does not turn the sum into NULL.
      repeated.push_back(
          fmt::format("COALESCE(UNIX_TIMESTAMP({0}) <> UNIX_TIMESTAMP(CAST({0} AS DATETIME(6))), 0)", col));
    }
    // A table without timestamp columns still gets a 0, so a requested count always has its result
    // column.
    items.push_back(repeated.empty() ? std::string("0") : fmt::format("{}", fmt::join(repeated, " + ")));
  }
  if (dialect == SqlDialect::Sqlite) {
    // The storage class of each value, so the writer can tell a blob from text.
    for (const GridColumn& column : columns) items.push_back(fmt::format("typeof({})", quote_ident(dialect, column.name)));
  }
  ParamList params(dialect);
  auto where = build_where_clause(dialect, columns, request.filter, params);
  if (!where) return fail(std::move(where.error()));
  // No row identity is passed, so a table without a key is ordered by the text of all its columns
  // after the requested sorts.
  auto order = order_by_text(dialect, table, columns, request.sort, request.sorts, std::nullopt);
  if (!order) return fail(std::move(order.error()));
  return TableQuery{
      fmt::format("SELECT {} FROM {}{}{}", fmt::join(items, ", "), quote_qualified(dialect, table), *where, *order),
      std::move(params).take(), {}};
}

// The pointers refer into `columns`, which must outlive the result. Ordinals 2, none and 1 give
// the third column, then the first; equal ordinals keep their table order.
std::vector<const GridColumn*> ordered_key_columns(std::span<const GridColumn> columns) {
  std::vector<const GridColumn*> keys;
  for (const GridColumn& column : columns) {
    if (column.pk_ordinal) keys.push_back(&column);
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const GridColumn* a, const GridColumn* b) { return *a->pk_ordinal < *b->pk_ordinal; });
  return keys;
}

// With three visible columns and cut_columns {0, 2}, row[3] holds the length for row[0] and row[4]
// the one for row[2].
PageRow split_row_key_values(PageRow row, std::size_t visible, std::span<const std::size_t> cut_columns) {
  for (std::size_t j = 0; j < cut_columns.size(); ++j) {
    const std::size_t l = cut_columns[j];
    const std::size_t at = visible + j;
    // Also skips positions outside the row, so a row shorter than expected keeps its cells as they
    // came.
    if (l >= visible || at >= row.size() || l >= row.size() || !row[at] || !row[l]) continue;
    const auto length = parse_unsigned_decimal(base::trim_white_space(*row[at]));
    if (length) row[l] = cut_cell_text(*length, *row[l]);
  }
  // Drops the lengths once they are merged, leaving just the visible cells; a short row is not
  // padded.
  if (row.size() > visible) row.resize(visible);
  return row;
}

std::vector<PageRow> decode_page_rows(std::vector<PageRow> rows, std::size_t visible,
                                      std::span<const std::size_t> cut_columns) {
  for (PageRow& row : rows) row = split_row_key_values(std::move(row), visible, cut_columns);
  return rows;
}

}  // namespace vesk::core
