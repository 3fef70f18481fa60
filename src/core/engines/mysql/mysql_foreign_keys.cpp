/*
 * Reads foreign keys from information_schema and folds their rows into one record per key. The
 * loader joins the column query to its ORDER BY text, runs it on a pooled connection and hands the
 * rows to the grouping function. Grouping compares a row with the last key built and with no
 * earlier one, so it depends on that order: rows of one key that were not neighbours would come
 * out as several keys.
 */
#include "core/engines/mysql/mysql_foreign_keys.h"

#include "core/dialect/mysql_name_match.h"
#include "core/dialect/quoting.h"
#include "core/engines/mysql/mysql_queries.h"

namespace vesk::core {

// Keys are joined to their rules by every name, so that keys of tables or
// schemas whose names differ only by case or accent stay apart.
const std::string mysql_foreign_key_columns =
    "SELECT k.CONSTRAINT_NAME AS name, k.TABLE_SCHEMA AS s, k.TABLE_NAME AS t, k.COLUMN_NAME AS c, "
    "k.REFERENCED_TABLE_SCHEMA AS rs, k.REFERENCED_TABLE_NAME AS rt, k.REFERENCED_COLUMN_NAME AS rc, "
    "r.UPDATE_RULE AS ur, r.DELETE_RULE AS dr FROM information_schema.KEY_COLUMN_USAGE k JOIN "
    "information_schema.REFERENTIAL_CONSTRAINTS r ON " +
    mysql_object_names_match("r.CONSTRAINT_SCHEMA", "k.CONSTRAINT_SCHEMA") + " AND " +
    mysql_names_match("r.CONSTRAINT_NAME", "k.CONSTRAINT_NAME") + " AND " +
    mysql_object_names_match("r.TABLE_NAME", "k.TABLE_NAME") + " WHERE k.REFERENCED_TABLE_NAME IS NOT NULL";

Result<std::vector<TableForeignKey>> group_mysql_foreign_keys(const MySqlRows& rows) {
  std::vector<TableForeignKey> keys;
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    MySqlRowReader row(rows, i);
    std::string schema = row.text("s");
    std::string table = row.text("t");
    std::string name = row.text("name");
    // A key over columns a and b arrives as two rows: the first starts the record, the second
    // matches schema, table and name and only adds b.
    const bool continues = !keys.empty() && keys.back().name == name && keys.back().schema == schema &&
                           keys.back().table == table;
    if (!continues) {
      TableForeignKey key;
      key.name = std::move(name);
      key.schema = std::move(schema);
      key.table = std::move(table);
      // The referenced table and the rules belong to the key as a whole, so they are read from its
      // first row only.
      key.ref_schema = row.text("rs");
      key.ref_table = row.text("rt");
      key.update = row.text("ur");
      key.delete_action = row.text("dr");
      keys.push_back(std::move(key));
    }
    keys.back().columns.push_back(row.text("c"));
    keys.back().ref_columns.push_back(row.text("rc"));
    // The reader remembers its first error and hands out empty text meanwhile, so one check after
    // the row's last read covers them all.
    if (auto error = row.error()) return fail(std::move(*error));
  }
  // The text waits until every row is in, as only then are a key's column lists complete.
  for (auto& key : keys) {
    key.definition = "FOREIGN KEY (" + join_quoted_idents(SqlDialect::MySql, key.columns) + ") REFERENCES " +
                     quote_qualified(SqlDialect::MySql, TableRef{key.ref_schema, key.ref_table}) + " (" +
                     join_quoted_idents(SqlDialect::MySql, key.ref_columns) + ") ON DELETE " + key.delete_action +
                     " ON UPDATE " + key.update;
  }
  return keys;
}

base::Async<Result<std::vector<TableForeignKey>>> load_mysql_foreign_keys(
    std::shared_ptr<Pool<MySqlConnection>> pool) {
  std::string sql = std::string(mysql_foreign_key_columns) + std::string(mysql_foreign_key_order);
  auto rows = co_await mysql_pooled_rows(std::move(pool), std::move(sql));
  if (!rows) co_return fail(std::move(rows.error()));
  co_return group_mysql_foreign_keys(*rows);
}

}  // namespace vesk::core
