#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/table_structure.h"
#include "core/driver/pg_connection.h"
#include "core/driver/pool.h"
#include "core/engines/postgres/pg_row_reader.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

class PgEngine;

// The words of the catalog's action letters; "UNKNOWN" for anything else.
std::string_view pg_fk_action_name(std::string_view letter);

// One foreign key from a row with the columns name, schema, table, columns,
// ref_schema, ref_table, ref_columns, update, delete and definition.
DbResult<TableForeignKey> read_pg_foreign_key(const PgRowReader& row);

// The foreign-key columns of every foreign key of the database (with the
// source and target table oids, which the table-structure reader uses).
extern const std::string_view pg_foreign_keys_select;

// Every foreign key of the database, by schema, table and key name.
base::Async<Result<std::vector<TableForeignKey>>> load_pg_foreign_keys(const PgEngine& engine);

}  // namespace vesk::core
