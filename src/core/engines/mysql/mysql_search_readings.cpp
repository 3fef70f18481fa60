// A database search's readings on MariaDB: the column readings of every
// table in one compound statement, then the pages of every table in
// another, the search's values bound into session variables the pages read.

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "core/cancel/run_cancelable.h"
#include "core/dialect/table_queries.h"
#include "core/driver/kept_answer.h"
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

// The result sets of the pages' compound statement before the first page
// that failed or sent a row past `at_most` (the connection then goes).
base::Async<std::vector<MySqlRows>> read_page_sets(MySqlConnection& connection, std::string sql,
                                                   std::size_t at_most) {
  std::vector<MySqlRows> sets;
  if (auto sent = co_await connection.send_query(std::move(sql)); !sent) co_return sets;
  KeptAnswer kept;
  bool in_set = false;
  for (;;) {
    auto item = co_await connection.next();
    if (!item) {
      if (in_set) sets.pop_back();
      co_return sets;
    }
    if (item->kind == MySqlItemKind::End) co_return sets;
    if (item->kind == MySqlItemKind::CommandEnd) {
      if (item->has_rows && !in_set) sets.push_back(MySqlRows{connection.columns(), {}, 0});
      in_set = false;
      continue;
    }
    if (!in_set) {
      sets.push_back(MySqlRows{connection.columns(), {}, 0});
      in_set = true;
    }
    auto& rows = sets.back().rows;
    if (rows.size() == at_most) {
      connection.abandon();
      sets.pop_back();
      co_return sets;
    }
    auto& row = rows.emplace_back();
    row.reserve(item->cells.size());
    std::size_t bytes = 0;
    for (const auto& cell : item->cells) {
      row.push_back(cell ? std::optional<std::string>(std::string(*cell)) : std::nullopt);
      bytes += held_bytes(row.back());
    }
    if (!kept.keep(bytes)) {
      connection.abandon();
      sets.pop_back();
      co_return sets;
    }
  }
}

// The pages of `queries` in one compound statement, each "?" read from a
// session variable that one prepared SET binds (kept prepared on the
// connection, so that a later search sends only the values). The result
// sets of the first pages: those from the first that failed on are not.
base::Async<DbResult<std::vector<MySqlRows>>> read_pages_together(MySqlConnection& connection,
                                                                  const std::vector<TableQuery>& queries,
                                                                  std::size_t at_most) {
  std::vector<MySqlRows> none;
  std::map<std::string_view, std::size_t> variable_of;
  std::vector<std::string_view> values;
  std::vector<std::string> pages;
  for (const TableQuery& query : queries) {
    std::vector<std::string> names;
    for (const std::string& param : query.params) {
      auto [at, added] = variable_of.try_emplace(param, values.size());
      if (added) values.push_back(param);
      names.push_back("@vesk_search_" + std::to_string(at->second + 1));
    }
    auto page = mysql_inline_placeholders(query.sql, names);
    if (!page) co_return none;
    pages.push_back(std::move(*page));
  }
  std::string set_sql;
  std::string clear_sql;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string name = "@vesk_search_" + std::to_string(i + 1);
    set_sql += (i == 0 ? "SET " : ", ") + name + " = ?";
    clear_sql += (i == 0 ? "SET " : ", ") + name + " = NULL";
  }
  if (!values.empty()) {
    std::vector<std::optional<std::string_view>> bound(values.begin(), values.end());
    auto set = co_await connection.execute_bound(set_sql, bound);
    if (!set) co_return db_fail(std::move(set.error()));
    if (!*set) co_return none;
    pages.push_back(clear_sql);
  }
  std::vector<MySqlRows> sets = co_await read_page_sets(connection, mysql_compound_statement(pages), at_most);
  // The values are dropped with the last page; a page that failed left
  // them set.
  if (sets.size() < queries.size() && !values.empty() && connection.reusable()) {
    (void)co_await connection.execute(clear_sql);
  }
  co_return sets;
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
