#pragma once

#include <memory>

#include "base/async/async.h"
#include "core/catalog/table_ref.h"
#include "core/catalog/table_structure.h"
#include "core/driver/pg_connection.h"
#include "core/driver/pool.h"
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

}  // namespace vesk::core
