// A database search's readings on PostgreSQL: the listing with the columns
// of every table where there are few, the column readings of the other
// tables in one pipeline, then the pages of every table in another.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/async/cancel_handle.h"
#include "core/cancel/run_cancelable.h"
#include "core/dialect/table_queries.h"
#include "core/engines/postgres/pg_canceller.h"
#include "core/engines/postgres/pg_catalog.h"
#include "core/engines/postgres/pg_engine.h"
#include "core/engines/postgres/pg_queries.h"
#include "core/engines/postgres/pg_reading.h"
#include "core/engines/search_readings.h"
#include "core/error/db_error_mapping.h"

namespace vesk::core {

namespace {

// The pages read before the first that failed; those from it on were not.
struct PipelinedPages {
  std::vector<PgTable> read;
};

base::Async<DbResult<PipelinedPages>> read_pages(PgConnection& connection, PgCanceller& canceller, std::size_t count,
                                                 std::size_t at_most) {
  PipelinedPages out;
  for (std::size_t i = 0; i < count; ++i) {
    auto table = co_await pg_read_statement_table(connection, at_most);
    if (!table) {
      if (connection.wait_limit_passed()) co_await canceller.cancel();
      co_return out;
    }
    out.read.push_back(std::move(*table));
  }
  (void)co_await connection.discard_rest();
  co_return out;
}

// The pages in one pipeline behind the process id, on a pooled connection
// the search's cancel reaches.
base::Async<Result<PipelinedPages>> fetch_pipelined_pages(const PgEngine& engine,
                                                          std::vector<PgPipelinedStatement> statements,
                                                          std::size_t at_most) {
  auto pooled = co_await take_pg_reading_connection(engine);
  if (!pooled) co_return fail(std::move(pooled.error()));
  auto handle = co_await base::current_cancel_handle();
  if (handle && handle->is_cancelled()) co_return fail(stopped_error());
  const std::size_t count = statements.size();
  statements.insert(statements.begin(), PgPipelinedStatement{std::string(backend_pid_sql), {}});
  PgConnection& connection = **pooled;
  if (auto sent = co_await connection.send_pipeline(std::move(statements)); !sent) {
    co_return fail(map_db_error(std::move(sent.error())));
  }
  auto pid = co_await pg_read_backend_pid(connection);
  if (!pid) {
    (void)co_await connection.discard_rest();
    co_return fail(map_db_error(std::move(pid.error())));
  }
  auto canceller = std::make_shared<PgCanceller>(engine.opts(), *pid);
  CancelableConnection<PgConnection> taken(std::move(handle), canceller, false, std::move(*pooled));
  co_return co_await run_cancelable_started(taken, read_pages(*taken.connection, *canceller, count, at_most));
}

// The columns of `tables`: those `known` holds with a primary key as read,
// the others' readings in one pipeline.
base::Async<std::vector<Result<PgGridColumns>>> columns_of(const PgEngine& engine, const std::vector<TableRef>& tables,
                                                           const KnownColumns* known) {
  std::vector<std::optional<Result<PgGridColumns>>> given(tables.size());
  std::vector<TableRef> unknown;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (const std::vector<GridColumn>* columns = known_keyed_columns(known, tables[i])) {
      PgGridColumns as_read;
      as_read.columns = *columns;
      given[i] = std::move(as_read);
    } else {
      unknown.push_back(tables[i]);
    }
  }
  std::vector<Result<PgGridColumns>> read;
  if (!unknown.empty()) read = co_await load_pg_grid_columns_of_tables(engine, std::move(unknown));
  std::vector<Result<PgGridColumns>> out;
  out.reserve(tables.size());
  std::size_t next = 0;
  for (auto& columns : given) out.push_back(columns ? std::move(*columns) : std::move(read[next++]));
  co_return out;
}

}  // namespace

base::Async<Result<SearchListing>> pg_read_search_listing(PgEngine& engine, std::uint64_t few) {
  if (few > 0) {
    auto taken = co_await take_pg_reading_connection(engine);
    if (!taken) co_return fail(std::move(taken.error()));
    std::vector<PgPipelinedStatement> statements{{std::string(pg_list_tables_sql), {}},
                                                 {std::string(pg_listed_columns_sql), {std::to_string(few)}}};
    auto read = co_await pg_fetch_tables_limited(engine, **taken, std::move(statements));
    if (read && read->size() == 2) {
      auto tables = pg_table_entries_of(read->front());
      if (!tables) co_return fail(std::move(tables.error()));
      SearchListing listing{std::move(*tables), {}};
      // The two statements each see the catalog as it is when they run: a
      // table listed without column rows is left to its own reading.
      if (listing.tables.size() <= few) listing.columns = pg_grid_columns_by_table((*read)[1]);
      co_return listing;
    }
    if (!read && ends_the_listing(read.error())) co_return fail(map_db_error(std::move(read.error())));
  }
  // The server refused the reading with the columns: the listing alone.
  co_return co_await listing_alone(engine);
}

base::Async<std::vector<Result<TableMatches>>> pg_read_search_matches(PgEngine& engine, std::vector<TableRef> tables,
                                                                      PageRequest request, const KnownColumns* known) {
  std::vector<Result<PgGridColumns>> columns = co_await columns_of(engine, tables, known);
  std::vector<std::optional<Result<TableMatches>>> out(tables.size());
  // The tables whose page goes in the pipeline, with its query. A table
  // without key columns orders its page by the row address, which its own
  // reading finds first.
  std::vector<std::size_t> piped;
  std::vector<TableQuery> queries;
  std::vector<PgPipelinedStatement> statements;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (!columns[i]) {
      out[i] = fail(std::move(columns[i].error()));
      continue;
    }
    const std::vector<GridColumn>& grid = columns[i]->columns;
    if (std::none_of(grid.begin(), grid.end(), [](const GridColumn& c) { return c.pk_ordinal.has_value(); })) continue;
    auto query = table_page_sql(SqlDialect::Postgres, tables[i], grid, request, std::nullopt);
    if (!query) {
      out[i] = fail(std::move(query.error()));
      continue;
    }
    statements.push_back({query->sql, {query->params.begin(), query->params.end()}});
    queries.push_back(std::move(*query));
    piped.push_back(i);
  }
  PipelinedPages pages;
  if (!piped.empty()) {
    auto fetched = co_await fetch_pipelined_pages(engine, std::move(statements), request.limit);
    if (fetched) pages = std::move(*fetched);
  }
  for (std::size_t k = 0; k < pages.read.size() && k < piped.size(); ++k) {
    const std::size_t i = piped[k];
    TablePage page;
    page.rows = decode_page_rows(std::move(pages.read[k].rows), columns[i]->columns.size(), queries[k].cut_columns);
    page.offset = request.offset;
    out[i] = TableMatches{std::move(columns[i]->columns), std::move(page)};
  }
  // A page that failed in the pipeline skipped those after it: each of
  // them, and each table read apart, is read by itself, to its own answer.
  std::vector<Result<TableMatches>> matches;
  matches.reserve(tables.size());
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (!out[i]) {
      Result<TablePage> page = co_await engine.fetch_page(tables[i], columns[i]->columns, request);
      if (page) {
        out[i] = TableMatches{std::move(columns[i]->columns), std::move(*page)};
      } else {
        out[i] = fail(std::move(page.error()));
      }
    }
    matches.push_back(std::move(*out[i]));
  }
  co_return matches;
}

}  // namespace vesk::core
