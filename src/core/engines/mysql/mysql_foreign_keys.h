#pragma once

#include <memory>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/table_structure.h"
#include "core/driver/mysql_connection.h"
#include "core/driver/pool.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// The columns of a foreign-key statement: one row per key column, ordered
// by schema, table, key name and position.
inline constexpr std::string_view mysql_foreign_key_columns =
    "SELECT k.CONSTRAINT_NAME AS name, k.TABLE_SCHEMA AS s, k.TABLE_NAME AS t, k.COLUMN_NAME AS c, "
    "k.REFERENCED_TABLE_SCHEMA AS rs, k.REFERENCED_TABLE_NAME AS rt, k.REFERENCED_COLUMN_NAME AS rc, "
    "r.UPDATE_RULE AS ur, r.DELETE_RULE AS dr FROM information_schema.KEY_COLUMN_USAGE k JOIN "
    "information_schema.REFERENTIAL_CONSTRAINTS r ON r.CONSTRAINT_SCHEMA=k.CONSTRAINT_SCHEMA AND "
    "r.CONSTRAINT_NAME=k.CONSTRAINT_NAME AND r.TABLE_NAME=k.TABLE_NAME WHERE k.REFERENCED_TABLE_NAME IS NOT NULL";
inline constexpr std::string_view mysql_foreign_key_order =
    " ORDER BY k.TABLE_SCHEMA,k.TABLE_NAME,k.CONSTRAINT_NAME,k.ORDINAL_POSITION";

// One record per key from the rows of a foreign-key statement, each with
// its FOREIGN KEY text; keys of the same name on different tables stay apart.
Result<std::vector<TableForeignKey>> group_mysql_foreign_keys(const MySqlRows& rows);

// Every foreign key the connection can see, in all databases.
base::Async<Result<std::vector<TableForeignKey>>> load_mysql_foreign_keys(std::shared_ptr<Pool<MySqlConnection>> pool);

}  // namespace vesk::core
