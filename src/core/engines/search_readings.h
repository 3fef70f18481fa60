#pragma once
// The readings of a database search: each table's grid columns and its
// first rows holding the text, sent together for several tables where the
// engine can, so that a search costs a few round trips whatever the number
// of its tables.

#include <vector>

#include "base/async/async.h"
#include "core/catalog/engine_records.h"
#include "core/catalog/grid_column.h"
#include "core/catalog/table_ref.h"
#include "core/dialect/table_queries.h"
#include "core/engine/engine.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

class PgEngine;
class MySqlEngine;

struct TableMatches {
  std::vector<GridColumn> columns;
  TablePage page;
};

// The matches of the first tables of `tables` (at least one when there is
// any), each table's answer the one a reading of that table alone gives:
// its columns (`grid_columns`), then the page of `request` (`fetch_page`).
// PostgreSQL and MariaDB answer every table; the other engines one.
base::Async<std::vector<Result<TableMatches>>> read_search_matches(EngineHandle engine, std::vector<TableRef> tables,
                                                                   PageRequest request);

// PostgreSQL: the column readings in one pipeline, then the pages in
// another, each page read a row at a time and cut one row past its limit.
base::Async<std::vector<Result<TableMatches>>> pg_read_search_matches(PgEngine& engine, std::vector<TableRef> tables,
                                                                      PageRequest request);

// MariaDB: the column readings in one statement, then each page.
base::Async<std::vector<Result<TableMatches>>> mysql_read_search_matches(MySqlEngine& engine,
                                                                         std::vector<TableRef> tables,
                                                                         PageRequest request);

}  // namespace vesk::core
