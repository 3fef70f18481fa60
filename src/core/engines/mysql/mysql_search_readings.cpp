// A database search's readings on MariaDB: the column readings of every
// table in one compound statement, then the pages of every table in
// another, prepared with the search's values bound.

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "core/cancel/run_cancelable.h"
#include "core/dialect/table_queries.h"
#include "core/engines/mysql/mysql_catalog.h"
#include "core/engines/mysql/mysql_engine.h"
#include "core/engines/mysql/mysql_queries.h"
#include "core/engines/mysql/mysql_session_setup.h"
#include "core/engines/search_readings.h"
#include "core/timeout/timed_query.h"

namespace vesk::core {

namespace {

// Each table's grid columns and CHECK clauses, two result sets a table;
// none when the names cannot be escaped or the statement failed, which
// leaves each table to its own reading.
base::Async<std::optional<std::vector<MySqlRows>>> read_column_sets(MySqlEngine& engine,
                                                                    const std::vector<TableRef>& tables) {
  auto version = co_await engine.server_version();
  if (!version || !is_mariadb_version(*version)) co_return std::nullopt;
  auto pooled = co_await timed_query_mysql(engine.pool());
  if (!pooled) co_return std::nullopt;
  std::vector<std::string> readings;
  for (const TableRef& table : tables) {
    const auto params = mysql_table_params(table);
    for (const std::string* sql : {&mysql_grid_columns_sql, &mysql_check_clauses_sql}) {
      auto text = mysql_inline_catalog_params(**pooled, *sql, params);
      if (!text) co_return std::nullopt;
      readings.push_back(std::move(*text));
    }
  }
  auto sets = co_await mysql_fetch_result_sets(**pooled, mysql_compound_statement(readings));
  if (!sets || sets->size() != readings.size()) co_return std::nullopt;
  co_return std::move(*sets);
}

// The pages of `queries` in one compound statement, prepared with the
// search's values bound (kept prepared on the connection, so that the same
// search again sends only the values). The result sets of the first pages:
// from the first that failed or was cut, none.
base::Async<DbResult<std::vector<MySqlRows>>> read_pages_together(MySqlConnection& connection,
                                                                  const std::vector<TableQuery>& queries,
                                                                  std::size_t at_most) {
  std::vector<std::string> pages;
  std::vector<std::optional<std::string_view>> values;
  for (const TableQuery& query : queries) {
    pages.push_back(query.sql);
    values.insert(values.end(), query.params.begin(), query.params.end());
  }
  co_return co_await connection.query_sets_bound(mysql_compound_statement(pages), values, at_most);
}

}  // namespace

base::Async<std::vector<Result<TableMatches>>> mysql_read_search_matches(MySqlEngine& engine,
                                                                         std::vector<TableRef> tables,
                                                                         PageRequest request) {
  std::optional<std::vector<MySqlRows>> sets = co_await read_column_sets(engine, tables);
  std::vector<std::optional<Result<std::vector<GridColumn>>>> columns(tables.size());
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (sets) {
      const MySqlRows& column_rows = (*sets)[2 * i];
      if (column_rows.rows.empty()) {
        columns[i] = fail(table_not_found_error(tables[i]));
      } else {
        columns[i] = mysql_grid_columns_of(column_rows, (*sets)[2 * i + 1]);
      }
    }
    // A table without a primary key has its substitute key found by its own
    // reading, as has every table when the statement could not be sent.
    const bool keyed = columns[i] && *columns[i] &&
                       std::any_of((*columns[i])->begin(), (*columns[i])->end(),
                                   [](const GridColumn& column) { return column.pk_ordinal.has_value(); });
    if (!columns[i] || (*columns[i] && !keyed)) columns[i] = co_await engine.grid_columns(tables[i]);
  }

  // The pages of the tables whose columns were read, together where the
  // server takes compound statements.
  std::vector<std::optional<Result<TableMatches>>> out(tables.size());
  std::vector<std::size_t> together;
  std::vector<TableQuery> queries;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (!*columns[i]) {
      out[i] = fail(std::move(columns[i]->error()));
      continue;
    }
    if (!sets) continue;
    auto query = table_page_sql(SqlDialect::MySql, tables[i], **columns[i], request, std::nullopt);
    if (!query) continue;
    together.push_back(i);
    queries.push_back(std::move(*query));
  }
  if (!together.empty()) {
    std::vector<MySqlRows> pages;
    if (auto taken = co_await cancel_aware_acquire_mysql(engine)) {
      auto read = co_await run_cancelable(*taken, read_pages_together(*taken->connection, queries, request.limit));
      if (read) pages = std::move(*read);
    }
    for (std::size_t k = 0; k < pages.size() && k < together.size(); ++k) {
      const std::size_t i = together[k];
      auto rows = mysql_text_rows_of(std::move(pages[k]));
      if (!rows) continue;
      TablePage page;
      page.rows = decode_page_rows(std::move(*rows), (*columns[i])->size(), queries[k].cut_columns);
      page.offset = request.offset;
      out[i] = TableMatches{std::move(**columns[i]), std::move(page)};
    }
  }
  // The pages not read together (one failed, and those after it) are read
  // each by itself, to its own answer.
  std::vector<Result<TableMatches>> matches;
  matches.reserve(tables.size());
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (!out[i]) {
      Result<TablePage> page = co_await engine.fetch_page(tables[i], **columns[i], request);
      if (page) {
        out[i] = TableMatches{std::move(**columns[i]), std::move(*page)};
      } else {
        out[i] = fail(std::move(page.error()));
      }
    }
    matches.push_back(std::move(*out[i]));
  }
  co_return matches;
}

}  // namespace vesk::core
