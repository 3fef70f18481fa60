// The table grid's reads on PostgreSQL: row count, one page, distinct values
// of a column and the enum labels of a table's columns.

#include <algorithm>
#include <charconv>

#include "core/dialect/table_queries.h"
#include "core/engines/postgres/pg_engine.h"
#include "core/engines/postgres/pg_row_reader.h"
#include "core/error/db_error_mapping.h"
#include "core/engines/postgres/pg_reading.h"

namespace vesk::core {

namespace {

// One row with the relation's kind letter, from which pg_row_identity chooses the row address; an
// unknown name gives no row.
constexpr std::string_view relation_kind_sql =
    "SELECT c.relkind::text FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND "
    "c.relname = $2";

// The join on the column's own type finds plain enum columns; a column of an enum array or of a
// domain over an enum has another type oid and gives no rows. Labels come in enumsortorder, the
// order the server compares them in, which need not be alphabetical.
constexpr std::string_view enum_labels_sql =
    "SELECT a.attname::text AS name, e.enumlabel::text AS label\n"
    "             FROM pg_attribute a\n"
    "             JOIN pg_class c ON c.oid = a.attrelid\n"
    "             JOIN pg_namespace n ON n.oid = c.relnamespace\n"
    "             JOIN pg_enum e ON e.enumtypid = a.atttypid\n"
    "             WHERE n.nspname = $1 AND c.relname = $2 AND a.attnum > 0 AND NOT a.attisdropped\n"
    "             ORDER BY a.attnum, e.enumsortorder";

// Wraps each parameter in an engaged optional, so none is bound as NULL. The strings are moved out
// of the by-value argument, so a caller that passes its query's params keeps the query intact for
// later use, as fetch_page does.
std::vector<std::optional<std::string>> bound(std::vector<std::string> params) {
  return {std::make_move_iterator(params.begin()), std::make_move_iterator(params.end())};
}

// One text serves as both arguments of the decode error: for "the row count" and "12x" it reads
// "error occurred while decoding the row count: 12x".
DbClientError undecodable(std::string_view what, std::string_view text) {
  std::string display = "error occurred while decoding " + std::string(what) + ": " + std::string(text);
  return DbClientError::decode(display, display);
}

// What keeps the pages of a table without key columns stable: the physical
// row address, which a partitioned table repeats across partitions.
base::Async<Result<std::optional<std::string_view>>> pg_row_identity(const PgEngine& engine, TableRef table) {
  auto taken = co_await take_pg_reading_connection(engine);
  if (!taken) co_return fail(std::move(taken.error()));
  auto read =
      co_await pg_fetch_table_limited(engine, **taken, std::string(relation_kind_sql), pg_table_params(table), 1);
  if (!read) co_return fail(map_db_error(std::move(read.error())));
  const PgRows& rows = read->rows;
  // No such relation, or no kind in the answer, means no identity rather than an error, so
  // fetch_page goes on to build its query.
  if (rows.empty() || rows.front().empty() || !rows.front().front()) co_return std::nullopt;
  const std::string& kind = *rows.front().front();
  // An ordinary table or a materialized view has a single heap, where ctid alone tells rows apart.
  if (kind == "r" || kind == "m") co_return std::optional<std::string_view>("ctid");
  // Two partitions can each hold a row at (0,1), so the partition's tableoid goes in front. Views
  // and foreign tables fall through to no identity.
  if (kind == "p") co_return std::optional<std::string_view>("tableoid, ctid");
  co_return std::nullopt;
}

}  // namespace

base::Async<Result<std::int64_t>> PgEngine::count_rows(TableRef table, std::vector<GridColumn> columns,
                                                       const TableFilter& filter) {
  auto query = count_rows_sql(SqlDialect::Postgres, table, columns, filter);
  if (!query) co_return fail(std::move(query.error()));
  auto rows = co_await cancel_aware_fetch_rows_pg(*this, query->sql, bound(query->params), 1);
  if (!rows) co_return fail(std::move(rows.error()));
  if (rows->size() != 1 || rows->front().empty() || !rows->front().front()) {
    co_return fail(map_db_error(undecodable("the row count", "no count in the answer")));
  }
  const std::string& text = *rows->front().front();
  std::int64_t count = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), count);
  // from_chars stops at the first character that is not a digit without reporting an error, so the
  // end is compared too; otherwise "12x" would count as 12. An empty text or a number beyond 64
  // bits fails by its status.
  if (status != std::errc() || end != text.data() + text.size()) {
    co_return fail(map_db_error(undecodable("the row count", text)));
  }
  co_return count;
}

base::Async<Result<TablePage>> PgEngine::fetch_page(TableRef table, std::vector<GridColumn> columns,
                                                    const PageRequest& request) {
  std::optional<std::string_view> identity;
  const bool keyed = std::any_of(columns.begin(), columns.end(), [](const GridColumn& c) { return c.pk_ordinal; });
  // The extra catalog read is made only when no column has a key ordinal; a keyed table reaches
  // table_page_sql with an empty identity.
  if (!keyed) {
    auto found = co_await pg_row_identity(*this, table);
    if (!found) co_return fail(std::move(found.error()));
    identity = *found;
  }
  auto query = table_page_sql(SqlDialect::Postgres, table, columns, request, identity);
  if (!query) co_return fail(std::move(query.error()));
  auto rows = co_await cancel_aware_fetch_rows_pg(*this, query->sql, bound(query->params), request.limit);
  if (!rows) co_return fail(std::move(rows.error()));
  TablePage page;
  page.rows = decode_page_rows(std::move(*rows), columns.size(), query->cut_columns);
  page.offset = request.offset;
  co_return page;
}

base::Async<Result<std::vector<std::string>>> PgEngine::distinct_values(TableRef table, std::string column,
                                                                        std::uint32_t limit) {
  auto query = distinct_values_sql(SqlDialect::Postgres, table, column, limit);
  auto rows = co_await cancel_aware_fetch_rows_pg(*this, query.sql, bound(query.params), limit);
  if (!rows) co_return fail(std::move(rows.error()));
  std::vector<std::string> values;
  values.reserve(rows->size());
  for (auto& row : *rows) {
    // An empty row or a null fails the whole read, and the values gathered so far are dropped. The
    // check also has to precede the dereference below.
    if (row.empty() || !row.front()) {
      co_return fail(map_db_error(undecodable("a distinct value", "unexpected null")));
    }
    values.push_back(std::move(*row.front()));
  }
  co_return values;
}

base::Async<Result<EnumLabels>> PgEngine::enum_labels(TableRef table) {
  auto taken = co_await take_pg_reading_connection(*this);
  if (!taken) co_return fail(std::move(taken.error()));
  auto read = co_await pg_fetch_table_limited(*this, **taken, std::string(enum_labels_sql), pg_table_params(table));
  if (!read) co_return fail(map_db_error(std::move(read.error())));
  EnumLabels labels;
  for (const auto& cells : read->rows) {
    PgFields row(read->columns, cells);
    auto& list = labels[row.text("name")];
    std::string label = row.text("label");
    // Both texts report failure through row.error, so it is checked before the label is stored.
    // The map may already have gained an entry by then, but it is dropped with the failed return.
    if (row.error) co_return fail(map_db_error(std::move(*row.error)));
    list.push_back(std::move(label));
  }
  co_return labels;
}

}  // namespace vesk::core
