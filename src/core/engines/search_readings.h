#pragma once
// The readings of a database search: each table's grid columns and its
// first rows holding the text, sent together for several tables where the
// engine can, so that a search costs a few round trips whatever the number
// of its tables.

#include <cstdint>
#include <map>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/engine_records.h"
#include "core/catalog/grid_column.h"
#include "core/catalog/table_ref.h"
#include "core/dialect/table_queries.h"
#include "core/engine/engine.h"
#include "core/error/db_client_error.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

class PgEngine;
class MySqlEngine;

struct TableMatches {
  std::vector<GridColumn> columns;
  TablePage page;
};

// The grid columns of tables, read with the listing they come from.
using KnownColumns = std::map<TableRef, std::vector<GridColumn>>;

struct SearchListing {
  std::vector<TableEntry> tables;
  KnownColumns columns;
};

// A search's listing of the tables (`list_tables`). PostgreSQL (in one
// pipeline) and MariaDB (in one statement) read it with the grid columns of
// every table when there are at most `few` tables, which a search then reads
// without asking again; the other engines read the listing alone.
base::Async<Result<SearchListing>> read_search_listing(EngineHandle engine, std::uint64_t few);
base::Async<Result<SearchListing>> pg_read_search_listing(PgEngine& engine, std::uint64_t few);
base::Async<Result<SearchListing>> mysql_read_search_listing(MySqlEngine& engine, std::uint64_t few);

// The listing alone (`list_tables`), without columns: where the reading
// with the columns was refused.
base::Async<Result<SearchListing>> listing_alone(Engine& engine);
// Failures of the reading with the columns after which the listing alone
// would fail the same way, or wait as long again.
bool ends_the_listing(const DbClientError& error);

// The columns `known` holds for `table` when they have a primary key (a
// substitute key takes a reading of its own); none otherwise.
const std::vector<GridColumn>* known_keyed_columns(const KnownColumns* known, const TableRef& table);

// The matches of the first tables of `tables` (at least one when there is
// any), each table's answer the one a reading of that table alone gives:
// its columns (`grid_columns`), then the page of `request` (`fetch_page`).
// PostgreSQL and MariaDB answer every table; the other engines one. The
// columns in `known` (when given, and alive for the call) are taken as
// read; a table without a primary key still has its substitute key found.
base::Async<std::vector<Result<TableMatches>>> read_search_matches(EngineHandle engine, std::vector<TableRef> tables,
                                                                   PageRequest request,
                                                                   const KnownColumns* known = nullptr);

// PostgreSQL: the column readings not `known` in one pipeline, then the
// pages in another, each page read a row at a time and cut one row past its
// limit.
base::Async<std::vector<Result<TableMatches>>> pg_read_search_matches(PgEngine& engine, std::vector<TableRef> tables,
                                                                      PageRequest request, const KnownColumns* known);

// MariaDB: the column readings not `known` in one statement, then the pages
// in another.
base::Async<std::vector<Result<TableMatches>>> mysql_read_search_matches(MySqlEngine& engine,
                                                                         std::vector<TableRef> tables,
                                                                         PageRequest request, const KnownColumns* known);

}  // namespace vesk::core
