// What an SQLite database file holds: its tables and views, a table's grid
// columns and row key, every foreign key, the object workspace's views and
// triggers, and the library's version.

#include "core/engines/sqlite/sqlite_catalog.h"

#include <algorithm>
#include <array>

#include "core/catalog/definition_references.h"
#include "core/catalog/definition_scanning.h"
#include "core/catalog/engine_records.h"
#include "core/dialect/quoting.h"
#include "core/engines/sqlite/sqlite_catalog_rows.h"
#include "core/engines/sqlite/sqlite_engine.h"
#include "core/engines/sqlite/sqlite_foreign_keys.h"
#include "core/engines/sqlite/sqlite_type_class.h"
#include "core/error/db_error_mapping.h"
#include "core/timeout/timed_query.h"

namespace vesk::core {

namespace {

// Rows of the typeof probe of a view's untyped columns.
constexpr int view_probe_rows = 200;

// Takes a connection from the pool for this one query, under the query time limit, and turns a
// driver error into the engine's own kind. Callers that send several queries therefore get no
// common snapshot from it.
base::Async<Result<std::vector<CatalogRow>>> catalog_query(const SqliteEngine& engine, std::string sql,
                                                           std::vector<std::optional<std::string>> params = {}) {
  auto pooled = co_await timed_query_sqlite(engine.pool());
  if (!pooled) co_return fail(std::move(pooled.error()));
  auto rows = co_await (*pooled)->query(std::move(sql), std::move(params));
  if (!rows) co_return fail(map_db_error(std::move(rows.error())));
  co_return std::move(rows->rows);
}

// The type of a main-schema entry in `pragma_table_list`, when it has one.
base::Async<Result<std::optional<std::string>>> table_list_field(const SqliteEngine& engine, const TableRef& table,
                                                                 std::string field) {
  // `field` goes into the SQL as it stands, because a column name cannot be a bound parameter; the
  // callers here pass only the fixed names "type" and "wr". The schema and table names are bound.
  std::string sql = "SELECT " + field + " FROM pragma_table_list WHERE schema = ? AND name = ?";
  std::vector<std::optional<std::string>> params{table.schema, table.name};
  auto rows = co_await catalog_query(engine, std::move(sql), std::move(params));
  if (!rows) co_return fail(std::move(rows.error()));
  // An entry that is not listed is no error: the caller gets an absent value, the same as for a
  // NULL field.
  if (rows->empty() || rows->front().empty()) co_return std::optional<std::string>();
  co_return rows->front().front();
}

// The view points at string literals, so a value may outlive the function that made it.
struct ProbedType {
  std::string_view data_type;
  ValueClass value_class;
};

// Maps what SQL `typeof` returns to a declared type and its value class. The text "null" gives
// nothing, so the column stays open for a later row to settle.
std::optional<ProbedType> probed_type(std::string_view storage_class) {
  if (storage_class == "integer") return ProbedType{"INTEGER", ValueClass::Integer};
  if (storage_class == "real") return ProbedType{"REAL", ValueClass::Numeric};
  if (storage_class == "text") return ProbedType{"TEXT", ValueClass::Text};
  if (storage_class == "blob") return ProbedType{"BLOB", ValueClass::Other};
  return std::nullopt;
}

// A view's columns without a declared type take the storage class their
// first non-NULL value has, among the view's first rows. Every failure here
// leaves the columns untyped.
base::Async<void> probe_view_types(const SqliteEngine& engine, const TableRef& table,
                                   std::vector<GridColumn>& columns) {
  std::string field = "type";
  auto type = co_await table_list_field(engine, table, std::move(field));
  // Tables end here: their untyped columns keep an empty type, and no rows are read from them.
  if (!type || !*type || **type != "view") co_return;
  std::vector<std::size_t> untyped;
  std::string select;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].data_type.empty()) continue;
    if (!untyped.empty()) select += ", ";
    select += "typeof(" + quote_ident(SqlDialect::Sqlite, columns[i].name) + ")";
    // Keeps the position in `columns` of each probed column. For id INTEGER and the untyped total
    // and note, the query asks for the `typeof` of total and note, `untyped` is {1, 2}, and result
    // cell 0 belongs to column 1.
    untyped.push_back(i);
  }
  // The caller probes only when some column has no type, so the select list is not empty here.
  std::string sql = "SELECT " + select + " FROM " + quote_qualified(SqlDialect::Sqlite, table) + " LIMIT " +
                    std::to_string(view_probe_rows);
  auto rows = co_await catalog_query(engine, std::move(sql));
  if (!rows) co_return;
  // Counts the columns still without a type, so that the scan can stop before the last row once it
  // reaches 0.
  std::size_t left = untyped.size();
  for (const auto& row : *rows) {
    for (std::size_t k = 0; k < untyped.size() && k < row.size(); ++k) {
      GridColumn& column = columns[untyped[k]];
      // A type that is no longer empty marks a column as settled, so the first non-NULL value
      // wins: cells "null", "integer", "text" give INTEGER.
      if (!column.data_type.empty() || !row[k]) continue;
      if (auto probed = probed_type(*row[k])) {
        column.data_type = std::string(probed->data_type);
        column.value_class = probed->value_class;
        --left;
      }
    }
    if (left == 0) break;
  }
}

// The first of the rowid's names that no column takes, letters compared
// without case.
std::optional<std::string> rowid_alias(const std::vector<GridColumn>& columns) {
  // A real column with one of these names hides the rowid under that name. With a column called
  // RowID the answer is "_rowid_".
  for (std::string_view alias : std::array<std::string_view, 3>{"rowid", "_rowid_", "oid"}) {
    const bool taken = std::any_of(columns.begin(), columns.end(),
                                   [&](const GridColumn& column) { return ascii_iequals(column.name, alias); });
    if (!taken) return std::string(alias);
  }
  // With all three names taken, SQL has no way left to address the rowid.
  return std::nullopt;
}

}  // namespace

// Expects the cells in the order of the query in `list_objects`. A NULL name, type or table name
// fails the whole row.
Result<ObjectEntry> read_sqlite_schema_row(const std::vector<std::optional<std::string>>& row) {
  auto name = catalog_text(row, 0, "name");
  if (!name) return fail(std::move(name.error()));
  auto type = catalog_text(row, 1, "type");
  if (!type) return fail(std::move(type.error()));
  auto owner = catalog_text(row, 2, "tbl_name");
  if (!owner) return fail(std::move(owner.error()));
  ObjectEntry entry;
  // Any type other than "view" is taken as a trigger, so the query must let only these two
  // through.
  entry.object.kind = *type == "view" ? ObjectKind::View : ObjectKind::Trigger;
  entry.object.schema = "main";
  entry.object.name = std::move(*name);
  // The owner is set for triggers alone; a view's tbl_name is read but not kept.
  if (entry.object.kind == ObjectKind::Trigger) entry.object.owner = TableRef{"main", std::move(*owner)};
  entry.definition = row.size() > 3 && row[3] ? *row[3] : std::string();
  return entry;
}

// The underscore is a wildcard in LIKE, so it is escaped: "sqlite_sequence" is left out while a
// user's "sqliteXdata" stays. The first cell that should hold a text and does not ends the listing
// with an error.
base::Async<Result<std::vector<TableEntry>>> SqliteEngine::list_tables() {
  std::string sql =
      "SELECT name, type FROM sqlite_schema\n"
      "             WHERE type IN ('table','view') AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name";
  auto rows = co_await catalog_query(*this, std::move(sql));
  if (!rows) co_return fail(std::move(rows.error()));
  std::vector<TableEntry> tables;
  tables.reserve(rows->size());
  for (const auto& row : *rows) {
    auto type = catalog_text(row, 1, "type");
    if (!type) co_return fail(std::move(type.error()));
    auto name = catalog_text(row, 0, "name");
    if (!name) co_return fail(std::move(name.error()));
    tables.push_back(TableEntry{"main", std::move(*name), *type == "view", std::nullopt});
  }
  co_return tables;
}

// Builds the columns in three steps: the declared ones, then types probed for untyped view
// columns, then the rowid as a substitute key when there is no primary key. The key step must come
// last, as it inserts at the front and shifts every position.
base::Async<Result<std::vector<GridColumn>>> SqliteEngine::grid_columns(TableRef table) {
  std::string sql =
      "SELECT name, type, \"notnull\", pk, hidden IN (2,3) AS generated FROM pragma_table_xinfo(?, ?) "
      "WHERE hidden != 1 ORDER BY cid";
  std::vector<std::optional<std::string>> params{table.name, table.schema};
  auto rows = co_await catalog_query(*this, std::move(sql), std::move(params));
  if (!rows) co_return fail(std::move(rows.error()));
  if (rows->empty()) co_return fail(std::move(table_not_found_error(table)).with_detail(table.name));

  std::vector<GridColumn> columns;
  // One place more than the rows, for the rowid column that may be added below.
  columns.reserve(rows->size() + 1);
  for (const auto& row : *rows) {
    auto name = catalog_text(row, 0, "name");
    if (!name) co_return fail(std::move(name.error()));
    GridColumn column;
    column.name = std::move(*name);
    column.data_type = row[1].value_or("");
    column.value_class = sqlite_type_class(column.data_type);
    column.nullable = catalog_integer(row, 2) == 0;
    // SQLite gives 0 for a column outside the primary key and counts from 1 within it: for PRIMARY
    // KEY (b, a), b has 1 and a has 2.
    const std::int64_t pk = catalog_integer(row, 3);
    if (pk > 0) column.pk_ordinal = static_cast<std::uint16_t>(pk);
    column.generated = catalog_integer(row, 4) != 0;
    columns.push_back(std::move(column));
  }

  if (std::any_of(columns.begin(), columns.end(), [](const GridColumn& c) { return c.data_type.empty(); })) {
    // The probe reports no failure, so a view whose rows cannot be read still gets its columns,
    // untyped.
    co_await probe_view_types(*this, table, columns);
  }

  if (std::none_of(columns.begin(), columns.end(), [](const GridColumn& c) { return c.pk_ordinal.has_value(); })) {
    std::string type_field = "type";
    auto type = co_await table_list_field(*this, table, std::move(type_field));
    // Unlike in the probe, a failure here ends the call, since the row key depends on the answer.
    if (!type) co_return fail(std::move(type.error()));
    std::string rowid_field = "wr";
    auto without_rowid = co_await table_list_field(*this, table, std::move(rowid_field));
    if (!without_rowid) co_return fail(std::move(without_rowid.error()));
    auto alias = rowid_alias(columns);
    // The rowid serves as key only for an ordinary table that has one ("wr" is "0") and leaves one
    // of its names free. Views and virtual tables have another type and are returned without a
    // key.
    if (*type == std::optional<std::string>("table") && *without_rowid == std::optional<std::string>("0") && alias) {
      // The alias becomes the first column, so a table with a and b is returned as rowid, a, b.
      columns.insert(columns.begin(), GridColumn{std::move(*alias), "ROWID", ValueClass::Integer, false, true, 1});
    }
  }
  co_return columns;
}

// Holds one pooled connection for the whole walk, the list of tables as well as each table's keys.
// The keys follow the order of the table names, and a failure on one table fails the call.
base::Async<Result<std::vector<TableForeignKey>>> SqliteEngine::foreign_keys() {
  auto pooled = co_await timed_query_sqlite(pool_);
  if (!pooled) co_return fail(std::move(pooled.error()));
  std::string sql =
      "SELECT name,sql FROM sqlite_schema WHERE type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name";
  auto rows = co_await (*pooled)->query(std::move(sql));
  if (!rows) co_return fail(map_db_error(std::move(rows.error())));
  std::vector<TableForeignKey> keys;
  for (const auto& row : rows->rows) {
    auto name = catalog_text(row, 0, "name");
    if (!name) co_return fail(std::move(name.error()));
    // Splits the parenthesised part of the CREATE TABLE text into its items, which are handed on
    // with the table to the loading of its keys; a NULL text counts as empty.
    auto items = split_first_paren_list(row[1].value_or(""));
    TableRef owner{"main", std::move(*name)};
    auto table_keys = co_await load_sqlite_foreign_keys(**pooled, std::move(owner), std::move(items));
    if (!table_keys) co_return fail(std::move(table_keys.error()));
    std::move(table_keys->begin(), table_keys->end(), std::back_inserter(keys));
  }
  co_return keys;
}

// Sorting by type puts the triggers before the views, and each group is in order of name.
base::Async<Result<ObjectList>> SqliteEngine::list_objects() {
  std::string sql =
      "SELECT name,type,tbl_name,sql FROM main.sqlite_schema WHERE type IN ('view','trigger') AND name NOT LIKE "
      "'sqlite\\_%' ESCAPE '\\' ORDER BY type,name";
  auto rows = co_await catalog_query(*this, std::move(sql));
  if (!rows) co_return fail(std::move(rows.error()));
  ObjectList list;
  for (const auto& row : *rows) {
    auto entry = read_sqlite_schema_row(row);
    if (!entry) co_return fail(std::move(entry.error()));
    list.objects.push_back(std::move(*entry));
  }
  // References are looked for only after both the objects and the tables are complete. This
  // listing holds views too, so a definition can be matched against either.
  auto tables = co_await list_tables();
  if (!tables) co_return fail(std::move(tables.error()));
  definition_references(list.objects, *tables, SqlDialect::Sqlite);
  list.capabilities = {"VIEW", "TRIGGER"};
  list.dependency_note =
      "SQLite has no complete dependency catalog. These are conservative SQL-reference hints; dynamic references "
      "are not tracked. Changes validate all existing views before commit.";
  co_return list;
}

base::Async<Result<std::string>> SqliteEngine::server_version() {
  std::string sql = "SELECT sqlite_version()";
  auto rows = co_await catalog_query(*this, std::move(sql));
  if (!rows) co_return fail(std::move(rows.error()));
  // Checked before `front()` is used, which must not be called on an empty result.
  if (rows->empty()) co_return fail(unreadable_catalog_column("sqlite_version()"));
  auto version = catalog_text(rows->front(), 0, "sqlite_version()");
  if (!version) co_return fail(std::move(version.error()));
  co_return "SQLite " + *version;
}

}  // namespace vesk::core
