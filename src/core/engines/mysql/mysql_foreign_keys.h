#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/table_structure.h"
#include "core/driver/mysql_connection.h"
#include "core/driver/pool.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// The columns of a foreign-key statement: one row per key column, ordered
// by schema, table, key name and position. Names that sort alike (twins
// differing only by case or accent) are ordered by their bytes too, so a
// key's rows are never split by a twin's.
extern const std::string mysql_foreign_key_columns;
inline constexpr std::string_view mysql_foreign_key_order =
    " ORDER BY k.TABLE_SCHEMA,BINARY k.TABLE_SCHEMA,k.TABLE_NAME,BINARY k.TABLE_NAME,k.CONSTRAINT_NAME,BINARY "
    "k.CONSTRAINT_NAME,k.ORDINAL_POSITION";

// One record per key from the rows of a foreign-key statement, each with
// its FOREIGN KEY text; keys of the same name on different tables stay apart.
Result<std::vector<TableForeignKey>> group_mysql_foreign_keys(const MySqlRows& rows);

// Every foreign key the connection can see, in all databases.
base::Async<Result<std::vector<TableForeignKey>>> load_mysql_foreign_keys(std::shared_ptr<Pool<MySqlConnection>> pool);

}  // namespace vesk::core
