#pragma once

#include <string>

#include "base/async/async.h"
#include "core/catalog/table_ref.h"
#include "core/catalog/table_structure.h"
#include "core/driver/mysql_connection.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

class MySqlEngine;

// The structure of one base table or view: columns, indexes (prefix and
// descending key parts, and functional keys where the server has them),
// constraints with their definitions (CHECK clauses looked up the way the
// server keeps them), foreign keys in both directions, triggers, the
// definition and comments.
base::Async<Result<TableStructure>> load_mysql_table_structure(MySqlEngine& engine, TableRef table);

// The same on a connection the caller holds, so that what it reads is what
// that session's table lock keeps. A `first` statement that returns no rows
// (a session setting) runs before the reading: in its round trip when the
// reading goes as one statement, else alone ahead of it.
base::Async<Result<TableStructure>> load_mysql_table_structure_on(MySqlConnection& connection, TableRef table,
                                                                  bool mariadb, std::string first = {});

// MariaDB's compound statement that runs `first` (statements, some of them
// answering with result sets) and then reads the table's structure as
// `load_mysql_table_structure_on` does, in one round trip; none when a name
// cannot be escaped for the session.
std::optional<std::string> mariadb_structure_block(MySqlConnection& connection, const TableRef& table,
                                                   const std::string& first);
// The structure from that statement's result sets, those of `first` taken
// off; a missing table is NotFound.
Result<TableStructure> mariadb_structure_of_block(const TableRef& table, std::vector<MySqlRows> sets);
// The same statement run only while no table or view holds the name of
// `table`, as the server resolves names (the schema, lower_case_table_names):
// when one does, it answers with one set, `mariadb_name_taken_set`, and runs
// nothing else. A table made after the test fails its CREATE.
std::optional<std::string> mariadb_structure_block_unless_taken(MySqlConnection& connection, const TableRef& table,
                                                                const std::string& first);
// Whether the sets of that statement are its answer for a taken name.
bool mariadb_name_taken_set(const std::vector<MySqlRows>& sets);

// The expression of one key part as SHOW INDEX describes it: a functional
// key's own expression, else the quoted column with its prefix length and
// direction.
std::string mysql_index_key_expression(const std::optional<std::string>& column,
                                       const std::optional<std::string>& expression,
                                       const std::optional<std::int64_t>& sub_part, bool descending);

// Adds the indexes of SHOW INDEX rows, in the server's order, one key part
// a row.
Result<void> add_mysql_index_rows(const MySqlRows& rows, std::vector<TableIndex>& indexes);

}  // namespace vesk::core
