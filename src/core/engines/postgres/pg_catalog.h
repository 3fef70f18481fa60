#pragma once
// The column reader of one table, shared by the grid, the row save and the
// table-structure reader, and the PostgreSQL type-to-value-class mapping.

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/engine_records.h"
#include "core/catalog/grid_column.h"
#include "core/catalog/table_ref.h"
#include "core/catalog/value_class.h"
#include "core/dialect/row_edits.h"
#include "core/driver/pg_connection.h"
#include "core/engines/postgres/pg_row_reader.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

class PgEngine;

// The value class of a type, by its catalog name and its kind letter
// (typtype); names are compared exactly.
ValueClass pg_type_class(std::string_view type_name, std::string_view typtype);

// The column "pk_ordinal" of a catalog row: absent for NULL.
DbResult<std::optional<std::int32_t>> read_pk_ordinal(const PgRowReader& row);

struct PgGridColumns {
  std::vector<GridColumn> columns;
  // Column name to its type as a quoted, schema-qualified name, for casting
  // edit parameters.
  CastTypes types;
  // An ordinary or partitioned table without rewrite rules or row security:
  // its writes can be wrapped to count their own rows (RETURNING) and mean
  // the same.
  bool plain_table = false;
};

// The table's grid columns in column order, with their key positions: the
// primary key's, or else those of the smallest usable unique index.
base::Async<Result<PgGridColumns>> load_pg_grid_columns(const PgEngine& engine, TableRef table);
// The same on `connection`, which the caller holds for statements of its
// own; `pid` gets the backend's process id, read in the columns' round trip.
base::Async<Result<PgGridColumns>> load_pg_grid_columns_on(const PgEngine& engine, PgConnection& connection,
                                                           TableRef table, std::int32_t& pid);
// The grid columns of each table, as `load_pg_grid_columns` gives them, the
// column readings of all sent in one round trip.
base::Async<std::vector<Result<PgGridColumns>>> load_pg_grid_columns_of_tables(const PgEngine& engine,
                                                                              std::vector<TableRef> tables);

// The listing of the tables (`PgEngine::list_tables`), read from the rows
// of `pg_list_tables_sql`.
extern const std::string_view pg_list_tables_sql;
Result<std::vector<TableEntry>> pg_table_entries_of(const PgTable& read);

// The grid columns of every table of that listing when it holds at most $1
// tables (no rows otherwise), each row with its table's `schema` and `rel`.
extern const std::string_view pg_listed_columns_sql;
// Each table's columns in those rows, in column order, as its own reading
// gives them before a substitute key is looked for; none when a row does
// not read.
std::map<TableRef, std::vector<GridColumn>> pg_grid_columns_by_table(const PgTable& read);

}  // namespace vesk::core
