#pragma once
// The catalog reads of the MySQL engine that other reads build on.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/engine_records.h"
#include "core/catalog/grid_column.h"
#include "core/catalog/table_ref.h"
#include "core/catalog/value_class.h"
#include "core/driver/mysql_connection.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

class MySqlEngine;

// The value class of a column from its DATA_TYPE and COLUMN_TYPE texts.
ValueClass mysql_type_class(std::string_view data_type, std::string_view column_type);

// MariaDB keeps JSON as longtext with a json_valid check on the column;
// true when one of the table's check clauses is exactly that check.
bool is_mariadb_json_check(std::string_view column, std::span<const std::string> check_clauses);

// The labels of an enum or set COLUMN_TYPE such as enum('a','it''s','').
std::vector<std::string> mysql_enum_labels(std::string_view column_type);

// The reading `MySqlEngine::list_tables` sends (it takes no parameters),
// and the tables of its rows.
extern const std::string mysql_list_tables_sql;
Result<std::vector<TableEntry>> mysql_table_entries_of(const MySqlRows& rows);

// The grid's reading of one table's columns (with the primary key's
// positions), bound by `mysql_grid_columns_params`, and MariaDB's reading
// of its CHECK clauses (name and CHECK_CLAUSE), bound by
// `mysql_table_params`.
extern const std::string mysql_grid_columns_sql;
extern const std::string mysql_check_clauses_sql;
std::vector<std::optional<std::string>> mysql_table_params(const TableRef& table);
// The grid reading names the table twice: for its key columns, then for
// its columns.
std::vector<std::optional<std::string>> mysql_grid_columns_params(const TableRef& table);

// The grid's readings below for every table of the schemas but the
// server's own at once, each row with its table's `schema` and `rel`.
extern const std::string mysql_all_columns_sql;
extern const std::string mysql_all_check_clauses_sql;

// The grid columns of the rows of `mysql_grid_columns_sql`, with MariaDB's
// JSON checks when its CHECK clauses were read.
Result<std::vector<GridColumn>> mysql_grid_columns_of(const MySqlRows& column_rows,
                                                      const std::optional<MySqlRows>& checks);

// The columns of one table in table order, with the primary key's
// positions; a missing table is NotFound.
base::Async<Result<std::vector<GridColumn>>> load_mysql_columns(MySqlEngine& engine, TableRef table);
// The same on a connection the caller holds.
base::Async<Result<std::vector<GridColumn>>> load_mysql_columns_on(MySqlConnection& connection, TableRef table,
                                                                   bool mariadb);
// What a save checks of one table, read in its transaction: the lock its
// writes take (when `lock`; an empty reading otherwise), then the grid's
// columns, MariaDB's CHECK clauses, the storage engine and the unique keys,
// each with the table's names inlined for the session, for a compound
// statement; none when the library cannot escape the names.
std::optional<std::vector<std::string>> mysql_save_target_readings(MySqlConnection& connection,
                                                                    const TableRef& table, bool lock);
inline constexpr std::size_t mysql_save_target_sets = 5;
// The columns with their key (the primary key, or else the smallest usable
// unique key) from the result sets of those readings; a missing table is
// NotFound, a table whose storage engine keeps no transaction is refused.
Result<std::vector<GridColumn>> mysql_save_target_of(const TableRef& table, std::span<const MySqlRows> sets);

// What the round trip of a table's CREATE also reads: the connection's
// tables (`mysql_list_tables_sql`) and the new table's storage engine, with
// its names inlined for the session; none when the library cannot escape
// them.
std::optional<std::vector<std::string>> mysql_after_create_readings(MySqlConnection& connection,
                                                                    const TableRef& table);
inline constexpr std::size_t mysql_after_create_sets = 2;
// Whether the second's rows name a storage engine that keeps a transaction
// whole; the refusal of an atomic edit batch otherwise.
Result<void> mysql_atomic_storage_engine(const MySqlRows& rows);

// The table's key column names in key order, as the grid finds its key
// (the primary key, or else the smallest usable unique key), read on a
// connection the caller holds.
base::Async<Result<std::vector<std::string>>> load_mysql_key_on(MySqlConnection& connection, TableRef table);

}  // namespace vesk::core
