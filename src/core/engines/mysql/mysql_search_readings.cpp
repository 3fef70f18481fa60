// A database search's readings on MariaDB: the listing with the columns of
// every table where there are few, the column readings of the other tables
// in one compound statement, then the pages of every table in another,
// prepared with the search's values bound.

#include <algorithm>
#include <map>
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
#include "core/error/db_error_mapping.h"
#include "core/timeout/timed_query.h"

namespace vesk::core {

namespace {

// The grid columns of each table in the rows of the readings of every
// table's columns and CHECK clauses; a table whose rows do not read is left
// out, for its own reading to report.
KnownColumns known_columns_of(MySqlRows columns, MySqlRows checks) {
  std::map<TableRef, std::pair<MySqlRows, MySqlRows>> by_table;
  for (MySqlRows* rows : {&columns, &checks}) {
    for (std::size_t i = 0; i < rows->rows.size(); ++i) {
      MySqlRowReader row(*rows, i);
      TableRef table{row.text("schema"), row.text("rel")};
      if (row.error()) return {};
      auto& [table_columns, table_checks] = by_table[std::move(table)];
      MySqlRows& into = rows == &columns ? table_columns : table_checks;
      if (into.columns.empty()) into.columns = rows->columns;
      into.rows.push_back(std::move(rows->rows[i]));
    }
  }
  KnownColumns known;
  for (auto& [table, rows] : by_table) {
    if (rows.first.rows.empty()) continue;
    auto read = mysql_grid_columns_of(rows.first, std::optional<MySqlRows>(std::move(rows.second)));
    if (read) known.emplace(table, std::move(*read));
  }
  return known;
}

// The listing and, when it holds at most `few` tables, every table's columns
// and CHECK clauses, in one compound statement; none when the server would
// not run it (the listing is then read alone), a lost connection failing.
base::Async<std::optional<Result<SearchListing>>> read_listing_with_columns(MySqlEngine& engine, std::uint64_t few) {
  auto version = co_await engine.server_version();
  if (!version || !is_mariadb_version(*version) || few == 0) co_return std::nullopt;
  auto pooled = co_await timed_query_mysql(engine.pool());
  if (!pooled) co_return fail(std::move(pooled.error()));
  // FOUND_ROWS() is the number of rows the listing gave.
  const std::string sql = "BEGIN NOT ATOMIC\n" + mysql_list_tables_sql + ";\nIF FOUND_ROWS() <= " + std::to_string(few) +
                          " THEN\n" + mysql_all_columns_sql + ";\n" + mysql_all_check_clauses_sql + ";\nEND IF;\nEND";
  auto sets = co_await mysql_fetch_result_sets(**pooled, sql);
  if (!sets) {
    if (ends_the_listing(sets.error())) co_return fail(map_db_error(std::move(sets.error())));
    co_return std::nullopt;
  }
  if (sets->size() != 1 && sets->size() != 3) co_return std::nullopt;
  auto tables = mysql_table_entries_of(sets->front());
  if (!tables) co_return fail(std::move(tables.error()));
  SearchListing listing{std::move(*tables), {}};
  if (sets->size() == 3) listing.columns = known_columns_of(std::move((*sets)[1]), std::move((*sets)[2]));
  co_return listing;
}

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
    auto grid = mysql_inline_catalog_params(**pooled, mysql_grid_columns_sql, mysql_grid_columns_params(table));
    auto checks = mysql_inline_catalog_params(**pooled, mysql_check_clauses_sql, mysql_table_params(table));
    if (!grid || !checks) co_return std::nullopt;
    readings.push_back(std::move(*grid));
    readings.push_back(std::move(*checks));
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
  const std::string compound = mysql_compound_statement(pages);
  co_return co_await connection.query_sets_bound(compound, values, at_most);
}

}  // namespace

base::Async<Result<SearchListing>> mysql_read_search_listing(MySqlEngine& engine, std::uint64_t few) {
  std::optional<Result<SearchListing>> read = co_await read_listing_with_columns(engine, few);
  if (read) co_return std::move(*read);
  co_return co_await listing_alone(engine);
}

base::Async<std::vector<Result<TableMatches>>> mysql_read_search_matches(MySqlEngine& engine,
                                                                         std::vector<TableRef> tables,
                                                                         PageRequest request, const KnownColumns* known) {
  std::vector<std::optional<Result<std::vector<GridColumn>>>> columns(tables.size());
  std::vector<TableRef> unknown;
  std::vector<std::size_t> unknown_at;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (const std::vector<GridColumn>* given = known_keyed_columns(known, tables[i])) {
      columns[i] = *given;
    } else {
      unknown.push_back(tables[i]);
      unknown_at.push_back(i);
    }
  }
  std::optional<std::vector<MySqlRows>> sets;
  if (!unknown.empty()) sets = co_await read_column_sets(engine, unknown);
  // Known columns were read by a compound statement, so the pages can go in
  // one too.
  const bool compound = sets.has_value() || unknown.empty();
  for (std::size_t k = 0; k < unknown.size(); ++k) {
    const std::size_t i = unknown_at[k];
    if (sets) {
      const MySqlRows& column_rows = (*sets)[2 * k];
      if (column_rows.rows.empty()) {
        columns[i] = fail(table_not_found_error(tables[i]));
      } else {
        columns[i] = mysql_grid_columns_of(column_rows, (*sets)[2 * k + 1]);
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
    if (!compound) continue;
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
