// A table's rows for the grid: one page, the count that matches a filter,
// and a column's distinct values. Each runs on a pooled connection under the
// calling task's cancel handle.

#include <sqlite3.h>

#include "core/cancel/run_cancelable.h"
#include "core/catalog/engine_records.h"
#include "core/dialect/table_queries.h"
#include "core/engines/sqlite/sqlite_calls.h"
#include "core/engines/sqlite/sqlite_engine.h"
#include "core/error/db_error_mapping.h"

namespace vesk::core {

namespace {

// Gives the one-letter code that fetch_page stores for a cell. SQL NULL has no case of its own and
// falls to the default 'n'.
char storage_class_letter(int storage_class) {
  switch (storage_class) {
    case SQLITE_INTEGER: return 'i';
    case SQLITE_FLOAT: return 'r';
    case SQLITE_TEXT: return 't';
    case SQLITE_BLOB: return 'b';
    default: return 'n';
  }
}

// Takes a connection, builds the optional-typed parameter list that fetch_values needs, and runs
// the query under the cancel handle. `taken` stays in this coroutine's frame until the awaited
// query ends, which matters because the query works on the connection it holds.
base::Async<Result<std::vector<SqliteValueRow>>> run_table_query(const SqliteEngine& engine, TableQuery query) {
  auto taken = co_await cancel_aware_acquire_sqlite(engine);
  if (!taken) co_return fail(std::move(taken.error()));
  TextParams params(query.params.begin(), query.params.end());
  co_return co_await run_cancelable(*taken, fetch_values(*taken->connection, std::move(query.sql), std::move(params)));
}

}  // namespace

// Builds the page query, runs it, and turns each row into cell texts plus a string of storage
// class letters, kept in the same row order. The two must stay parallel, since a letter is matched
// to its cell only by position.
base::Async<Result<TablePage>> SqliteEngine::fetch_page(TableRef table, std::vector<GridColumn> columns,
                                                        const PageRequest& request) {
  auto query = table_page_sql(SqlDialect::Sqlite, table, columns, request, std::nullopt);
  if (!query) co_return fail(std::move(query.error()));
  // Copied out first, because the query is moved into run_table_query below while decode_page_rows
  // still needs this list.
  std::vector<std::size_t> cut_columns = query->cut_columns;
  // `request` is a reference, so its offset is read before the coroutine first suspends.
  const std::uint64_t offset = request.offset;
  auto rows = co_await run_table_query(*this, std::move(*query));
  if (!rows) co_return fail(std::move(rows.error()));
  std::vector<PageRow> texts;
  std::vector<std::string> storage_classes;
  texts.reserve(rows->size());
  storage_classes.reserve(rows->size());
  for (const auto& row : *rows) {
    PageRow cells;
    cells.reserve(row.size());
    std::string& classes = storage_classes.emplace_back();
    for (const auto& value : row) {
      // A row may hold more values than the grid has columns. With 2 columns and the values 7,
      // 'a', NULL, the letters are "it" while all three cells go on to decode_page_rows.
      if (classes.size() < columns.size()) classes.push_back(storage_class_letter(value.storage_class));
      cells.push_back(value.text());
    }
    texts.push_back(std::move(cells));
  }
  co_return TablePage{decode_page_rows(std::move(texts), columns.size(), cut_columns), offset,
                      std::move(storage_classes)};
}

base::Async<Result<std::int64_t>> SqliteEngine::count_rows(TableRef table, std::vector<GridColumn> columns,
                                                           const TableFilter& filter) {
  auto query = count_rows_sql(SqlDialect::Sqlite, table, columns, filter);
  if (!query) co_return fail(std::move(query.error()));
  auto rows = co_await run_table_query(*this, std::move(*query));
  if (!rows) co_return fail(std::move(rows.error()));
  // Three separate cases end in the same error: no row, a row without values, and a NULL in the
  // first value. Past this check front().front() can be read.
  if (rows->empty() || rows->front().empty() || rows->front().front().is_null()) {
    co_return fail(map_db_error(DbClientError::of_class(DbErrorClass::Other,
                                                        "no rows returned by a query that "
                                                        "expected to return at least one row")));
  }
  // std::stoll throws both for text that is no number and for one outside the 64-bit range; either
  // becomes a decode error instead of leaving the coroutine as an exception.
  try {
    co_return std::stoll(rows->front().front().bytes);
  } catch (...) {
    co_return fail(map_db_error(DbClientError::decode("mismatched types; an integer was expected",
                                                      "error occurred while decoding the row count")));
  }
}

base::Async<Result<std::vector<std::string>>> SqliteEngine::distinct_values(TableRef table, std::string column,
                                                                            std::uint32_t limit) {
  TableQuery query = distinct_values_sql(SqlDialect::Sqlite, table, column, limit);
  auto rows = co_await run_table_query(*this, std::move(query));
  if (!rows) co_return fail(std::move(rows.error()));
  std::vector<std::string> values;
  values.reserve(rows->size());
  for (auto& row : *rows) {
    // NULL is left out, so the list can be shorter than the rows fetched: 'a', NULL, 'b' gives two
    // values. The bytes are moved, since the rows are not used again.
    if (!row.empty() && !row.front().is_null()) values.push_back(std::move(row.front().bytes));
  }
  co_return values;
}

}  // namespace vesk::core
