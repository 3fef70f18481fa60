// The table grid's reads on MySQL: a page, the row count and the distinct
// values of a column, each on a cancel-aware pooled connection.

#include "core/cancel/run_cancelable.h"
#include "core/dialect/table_queries.h"
#include "core/engines/mysql/mysql_engine.h"
#include "core/engines/mysql/mysql_queries.h"
#include "core/error/db_error_mapping.h"

namespace vesk::core {

// The SQL is built before a connection is taken, so a request that cannot be turned into a
// statement takes nothing from the pool. Every later failure returns its error and no partial
// page.
base::Async<Result<TablePage>> MySqlEngine::fetch_page(TableRef table, std::vector<GridColumn> columns,
                                                       const PageRequest& request) {
  auto query = table_page_sql(SqlDialect::MySql, table, columns, request, std::nullopt);
  if (!query) co_return fail(std::move(query.error()));
  const std::uint64_t offset = request.offset;
  auto taken = co_await cancel_aware_acquire_mysql(*this);
  if (!taken) co_return fail(std::move(taken.error()));
  auto rows = co_await run_cancelable(*taken, mysql_fetch_text_rows(*taken->connection, std::move(query->sql),
                                                                    std::move(query->params), request.limit));
  if (!rows) co_return fail(std::move(rows.error()));
  // Cells are decoded against the number of columns asked for, with the builder's list of cut
  // columns. The offset goes back with the rows, so the page tells where it starts.
  co_return TablePage{decode_page_rows(std::move(*rows), columns.size(), query->cut_columns), offset};
}

base::Async<Result<std::int64_t>> MySqlEngine::count_rows(TableRef table, std::vector<GridColumn> columns,
                                                          const TableFilter& filter) {
  auto query = count_rows_sql(SqlDialect::MySql, table, columns, filter);
  if (!query) co_return fail(std::move(query.error()));
  auto taken = co_await cancel_aware_acquire_mysql(*this);
  if (!taken) co_return fail(std::move(taken.error()));
  // The row fetch used here takes optional values, so the builder's parameters are copied into
  // that form.
  std::vector<std::optional<std::string>> params(query->params.begin(), query->params.end());
  auto rows = co_await run_cancelable(*taken, mysql_fetch_rows(*taken->connection, std::move(query->sql),
                                                               std::move(params)));
  if (!rows) co_return fail(std::move(rows.error()));
  // A count answers one row even for an empty table, where it is 0. An answer without a row or a
  // column is therefore an error and not a count of 0.
  if (rows->rows.empty() || rows->columns.empty()) {
    co_return fail(map_db_error(
        DbClientError::of_class(DbErrorClass::Other, "no rows returned by a query that expected to return one")));
  }
  MySqlRowReader row(*rows, 0);
  // The value is looked up under whatever name the server gave the first column, so no alias has
  // to match here. The reader keeps a failed conversion until it is asked, so the error is checked
  // before the count is returned.
  const std::int64_t count = row.signed_integer(rows->columns.front().name);
  if (auto error = row.error()) co_return fail(std::move(*error));
  co_return count;
}

// NULLs are left out of the result, which can thus be shorter than the rows read: 100 rows with
// one NULL among them give 99 values.
base::Async<Result<std::vector<std::string>>> MySqlEngine::distinct_values(TableRef table, std::string column,
                                                                           std::uint32_t limit) {
  TableQuery query = distinct_values_sql(SqlDialect::MySql, table, column, limit);
  auto taken = co_await cancel_aware_acquire_mysql(*this);
  if (!taken) co_return fail(std::move(taken.error()));
  auto rows = co_await run_cancelable(
      *taken, mysql_fetch_text_rows(*taken->connection, std::move(query.sql), std::move(query.params), limit));
  if (!rows) co_return fail(std::move(rows.error()));
  std::vector<std::string> values;
  values.reserve(rows->size());
  for (auto& row : *rows) {
    if (!row.empty() && row.front()) values.push_back(std::move(*row.front()));
  }
  co_return values;
}

}  // namespace vesk::core
