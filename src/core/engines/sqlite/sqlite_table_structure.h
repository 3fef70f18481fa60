#pragma once

#include "base/async/async.h"
#include "core/catalog/table_ref.h"
#include "core/catalog/table_structure.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

class SqliteEngine;
class SqliteConnection;

// One table or view of the main schema, read on one pooled connection from
// the catalog, the table PRAGMA functions and the stored CREATE texts (the
// only source of collations, generation expressions, constraint names,
// CHECK clauses, index predicates and the rowid alias). Every read of an
// unchanged table gives an equal record. Another schema is NotFound without
// touching the pool.
base::Async<Result<TableStructure>> load_sqlite_table_structure(const SqliteEngine& engine, TableRef table);
// The same on `connection`, inside whatever transaction it has open.
base::Async<Result<TableStructure>> load_sqlite_table_structure_on(SqliteConnection& connection, TableRef table);

}  // namespace vesk::core
