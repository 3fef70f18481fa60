#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/table_ref.h"
#include "core/catalog/table_structure.h"
#include "core/driver/pg_connection.h"
#include "core/driver/pool.h"
#include "core/engines/postgres/pg_row_reader.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

class PgEngine;

// The structure of one table, partitioned or foreign table, view or
// materialized view, read from the system catalogs on one pooled connection:
// columns, indexes with their keys, constraints, foreign keys both ways,
// triggers, and a CREATE TABLE text rebuilt from them (the server's own
// CREATE VIEW text for views).
base::Async<Result<TableStructure>> load_pg_table_structure(const PgEngine& engine, TableRef table);

// The same, on a connection the caller holds: inside its transaction, so
// that the structure is the one its locks keep.
base::Async<Result<TableStructure>> load_pg_table_structure_on(PgConnection& connection, TableRef table);

// The readings of one structure read, for a caller that sends them in a
// pipeline of its own behind other statements (all in one round trip), and
// the structure their answers, read in the same order, describe.
inline constexpr std::size_t pg_table_structure_readings = 8;
std::vector<PgPipelinedStatement> pg_table_structure_statements(const TableRef& table);
Result<TableStructure> pg_table_structure_from(const TableRef& table, const std::vector<PgTable>& answers);

}  // namespace vesk::core
