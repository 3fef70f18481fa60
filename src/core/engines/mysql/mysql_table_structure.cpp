#include "core/engines/mysql/mysql_table_structure.h"

#include <algorithm>

#include "base/text/white_space.h"
#include "core/dialect/mysql_name_match.h"
#include "core/dialect/quoting.h"
#include "core/engines/mysql/mysql_catalog.h"
#include "core/engines/mysql/mysql_engine.h"
#include "core/engines/mysql/mysql_foreign_keys.h"
#include "core/engines/mysql/mysql_queries.h"
#include "core/engines/mysql/mysql_session_setup.h"
#include "core/error/db_error_mapping.h"
#include "core/timeout/timed_query.h"

namespace vesk::core {

namespace {

using Params = std::vector<std::optional<std::string>>;

// A condition on one table's schema and name, bound by `bind_table`.
const std::string one_table =
    mysql_object_name_is("TABLE_SCHEMA") + " AND " + mysql_object_name_is("TABLE_NAME");

const std::string kind_sql =
    "SELECT TABLE_TYPE AS kind, TABLE_COMMENT AS comment FROM information_schema.TABLES WHERE " + one_table;
const std::string columns_sql =
    "SELECT COLUMN_NAME AS name, COLUMN_TYPE AS declared, COLUMN_DEFAULT AS def, EXTRA AS extra, "
    "GENERATION_EXPRESSION AS `generated`, COLLATION_NAME AS collation, COLUMN_COMMENT AS comment FROM "
    "information_schema.COLUMNS WHERE " + one_table + " ORDER BY ORDINAL_POSITION";
const std::string constraints_sql =
    "SELECT CONSTRAINT_NAME AS name, CONSTRAINT_TYPE AS kind FROM information_schema.TABLE_CONSTRAINTS WHERE " +
    one_table + " ORDER BY CONSTRAINT_NAME";
const std::string constraint_columns_sql =
    "SELECT COLUMN_NAME FROM information_schema.KEY_COLUMN_USAGE WHERE " + one_table + " AND " +
    mysql_name_is("CONSTRAINT_NAME") + " ORDER BY ORDINAL_POSITION";
// MariaDB keeps CHECK constraint names per table, MySQL per schema.
const std::string mariadb_check_sql =
    "SELECT CHECK_CLAUSE FROM information_schema.CHECK_CONSTRAINTS WHERE " +
    mysql_object_name_is("CONSTRAINT_SCHEMA") + " AND " + mysql_object_name_is("TABLE_NAME") + " AND " +
    mysql_name_is("CONSTRAINT_NAME");
const std::string mysql_check_sql =
    "SELECT CHECK_CLAUSE FROM information_schema.CHECK_CONSTRAINTS WHERE " +
    mysql_object_name_is("CONSTRAINT_SCHEMA") + " AND " + mysql_name_is("CONSTRAINT_NAME");
const std::string foreign_keys_filter =
    " AND ((" + mysql_object_name_is("k.TABLE_SCHEMA") + " AND " + mysql_object_name_is("k.TABLE_NAME") +
    ") OR (" + mysql_object_name_is("k.REFERENCED_TABLE_SCHEMA") + " AND " +
    mysql_object_name_is("k.REFERENCED_TABLE_NAME") + "))";
const std::string triggers_sql =
    "SELECT TRIGGER_NAME AS name, ACTION_TIMING AS timing, EVENT_MANIPULATION AS event, ACTION_STATEMENT AS body "
    "FROM information_schema.TRIGGERS WHERE " + mysql_object_name_is("EVENT_OBJECT_SCHEMA") + " AND " +
    mysql_object_name_is("EVENT_OBJECT_TABLE") + " ORDER BY TRIGGER_NAME";

// Binds a table's schema and name to the conditions of `one_table`.
void bind_table(Params& params, const TableRef& table) {
  bind_mysql_object_name(params, table.schema);
  bind_mysql_object_name(params, table.name);
}

VeskError table_changed_error() {
  return VeskError::other("The table changed while its structure was loading").with_hint("Refresh structure.");
}

std::optional<std::string> unless_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The statements of one structure read, all on one connection.
class StructureReader {
 public:
  explicit StructureReader(MySqlConnection& connection) : connection_(connection) {}

  base::Async<Result<MySqlRows>> rows(std::string sql, Params params = {}) {
    auto rows = co_await mysql_fetch_catalog_rows(connection_, std::move(sql), std::move(params));
    if (!rows) co_return fail(map_db_error(std::move(rows.error())));
    co_return std::move(*rows);
  }

  // Exactly one row: a statement that gives none failed to describe it.
  base::Async<Result<MySqlRows>> one_row(std::string sql) {
    auto found = co_await rows(std::move(sql));
    if (found && found->rows.size() != 1) {
      co_return fail(map_db_error(DbClientError::of_class(
          DbErrorClass::Other, "no rows returned by a query that expected to return at least one row")));
    }
    co_return found;
  }

 private:
  MySqlConnection& connection_;
};

base::Async<Result<TableStructure>> read_structure(MySqlConnection& connection, TableRef table, bool mariadb,
                                                   std::vector<GridColumn> grid);

}  // namespace

std::string mysql_index_key_expression(const std::optional<std::string>& column,
                                       const std::optional<std::string>& expression,
                                       const std::optional<std::int64_t>& sub_part, bool descending) {
  if (expression) return *expression;
  std::string text = quote_ident(SqlDialect::MySql, column.value_or(""));
  if (sub_part) text += "(" + std::to_string(*sub_part) + ")";
  if (descending) text += " DESC";
  return text;
}

Result<void> add_mysql_index_rows(const MySqlRows& rows, std::vector<TableIndex>& indexes) {
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    MySqlRowReader row(rows, i);
    std::string key_name = row.text("Key_name");
    const std::optional<std::string> column = row.optional_text("Column_name");
    // Only MySQL 8 reports functional key parts.
    const std::optional<std::string> expression =
        row.has_column("Expression") ? row.optional_text("Expression") : std::nullopt;
    const bool descending = row.optional_text("Collation") == "D";
    auto index = std::find_if(indexes.begin(), indexes.end(),
                              [&](const TableIndex& known) { return known.name == key_name; });
    if (index == indexes.end()) {
      TableIndex added;
      added.unique = row.optional_integer("Non_unique") == 0;
      added.primary = key_name == "PRIMARY";
      added.method = row.text("Index_type");
      added.name = std::move(key_name);
      indexes.push_back(std::move(added));
      index = indexes.end() - 1;
    }
    const std::optional<std::int64_t> sub_part = row.optional_integer("Sub_part");
    if (auto error = row.error()) return fail(std::move(*error));
    index->keys.push_back(
        IndexKey{mysql_index_key_expression(column, expression, sub_part, descending), column, descending, false});
  }
  return {};
}

base::Async<Result<TableStructure>> load_mysql_table_structure(MySqlEngine& engine, TableRef table) {
  auto grid = co_await load_mysql_columns(engine, table);
  if (!grid) co_return fail(std::move(grid.error()));
  auto version = co_await engine.server_version();
  if (!version) co_return fail(std::move(version.error()));
  const bool mariadb = is_mariadb_version(*version);
  auto pooled = co_await timed_query_mysql(engine.pool());
  if (!pooled) co_return fail(std::move(pooled.error()));
  co_return co_await read_structure(**pooled, std::move(table), mariadb, std::move(*grid));
}

base::Async<Result<TableStructure>> load_mysql_table_structure_on(MySqlConnection& connection, TableRef table,
                                                                  bool mariadb) {
  auto grid = co_await load_mysql_columns_on(connection, table, mariadb);
  if (!grid) co_return fail(std::move(grid.error()));
  co_return co_await read_structure(connection, std::move(table), mariadb, std::move(*grid));
}

namespace {

base::Async<Result<TableStructure>> read_structure(MySqlConnection& connection, TableRef table, bool mariadb,
                                                   std::vector<GridColumn> grid) {
  StructureReader reader(connection);
  Params table_params;
  bind_table(table_params, table);

  auto kind = co_await reader.rows(std::string(kind_sql), table_params);
  if (!kind) co_return fail(std::move(kind.error()));
  if (kind->rows.empty()) co_return fail(table_not_found_error(table));
  MySqlRowReader kind_row(*kind, 0);
  const bool is_view = kind_row.text("kind") == "VIEW";
  std::optional<std::string> table_comment = unless_empty(kind_row.optional_text("comment"));
  if (auto error = kind_row.error()) co_return fail(std::move(*error));
  TableStructure structure = new_table_structure(table, is_view);
  structure.comment = std::move(table_comment);

  auto columns = co_await reader.rows(std::string(columns_sql), table_params);
  if (!columns) co_return fail(std::move(columns.error()));
  for (std::size_t i = 0; i < columns->rows.size(); ++i) {
    MySqlRowReader row(*columns, i);
    const std::string name = row.text("name");
    if (auto error = row.error()) co_return fail(std::move(*error));
    const auto from_grid =
        std::find_if(grid.begin(), grid.end(), [&](const GridColumn& column) { return column.name == name; });
    if (from_grid == grid.end()) co_return fail(table_changed_error());
    StructureColumn column;
    column.name = name;
    column.value_class = from_grid->value_class;
    column.nullable = from_grid->nullable;
    column.generated = from_grid->generated;
    column.pk_ordinal = from_grid->pk_ordinal;
    column.declared = row.text("declared");
    const std::optional<std::string> extra = row.optional_text("extra");
    if (extra && !base::trim_white_space(*extra).empty()) column.extra = extra;
    column.generation_expression = unless_empty(row.optional_text("generated"));
    column.default_value = row.optional_text("def");
    if (extra && extra->find("auto_increment") != std::string::npos) column.identity = "AUTO_INCREMENT";
    column.collation = row.optional_text("collation");
    column.comment = unless_empty(row.optional_text("comment"));
    if (auto error = row.error()) co_return fail(std::move(*error));
    structure.columns.push_back(std::move(column));
  }

  const std::string qualified = quote_qualified(SqlDialect::MySql, table);
  std::string show_create = std::string("SHOW CREATE ") + (is_view ? "VIEW " : "TABLE ") + qualified;
  auto created = co_await reader.one_row(std::move(show_create));
  if (!created) co_return fail(std::move(created.error()));
  if (created->columns.size() < 2) co_return fail(map_db_error(mysql_decode_error("1", "no such column")));
  {
    MySqlRowReader row(*created, 0);
    structure.definition = row.text(created->columns[1].name);
    if (auto error = row.error()) co_return fail(std::move(*error));
  }

  if (!is_view) {
    std::string show_index = "SHOW INDEX FROM " + qualified;
    auto index_rows = co_await reader.rows(std::move(show_index));
    if (!index_rows) co_return fail(std::move(index_rows.error()));
    if (auto added = add_mysql_index_rows(*index_rows, structure.indexes); !added) {
      co_return fail(std::move(added.error()));
    }
  }

  auto constraint_rows = co_await reader.rows(std::string(constraints_sql), table_params);
  if (!constraint_rows) co_return fail(std::move(constraint_rows.error()));
  for (std::size_t i = 0; i < constraint_rows->rows.size(); ++i) {
    MySqlRowReader row(*constraint_rows, i);
    TableConstraint constraint;
    constraint.name = row.text("name");
    const std::string kind_text = row.text("kind");
    if (auto error = row.error()) co_return fail(std::move(*error));
    constraint.kind = constraint_kind_from_text(kind_text);

    Params column_params;
    bind_table(column_params, table);
    bind_mysql_name(column_params, constraint.name);
    auto column_rows = co_await reader.rows(std::string(constraint_columns_sql), std::move(column_params));
    if (!column_rows) co_return fail(std::move(column_rows.error()));
    for (std::size_t c = 0; c < column_rows->rows.size(); ++c) {
      MySqlRowReader column_row(*column_rows, c);
      constraint.columns.push_back(column_row.text("COLUMN_NAME"));
      if (auto error = column_row.error()) co_return fail(std::move(*error));
    }

    if (constraint.kind != ConstraintKind::Check) {
      constraint.definition = kind_text + " (" + join_quoted_idents(SqlDialect::MySql, constraint.columns) + ")";
    } else {
      Params clause_params;
      if (mariadb) {
        bind_table(clause_params, table);
      } else {
        bind_mysql_object_name(clause_params, table.schema);
      }
      bind_mysql_name(clause_params, constraint.name);
      std::string clause_sql(mariadb ? mariadb_check_sql : mysql_check_sql);
      auto clause_rows = co_await reader.rows(std::move(clause_sql), std::move(clause_params));
      if (!clause_rows) co_return fail(std::move(clause_rows.error()));
      std::string clause;
      if (!clause_rows->rows.empty()) {
        MySqlRowReader clause_row(*clause_rows, 0);
        clause = clause_row.text("CHECK_CLAUSE");
        if (auto error = clause_row.error()) co_return fail(std::move(*error));
      }
      constraint.definition = "CHECK (" + clause + ")";
    }
    for (auto& index : structure.indexes) {
      if (index.name == constraint.name) {
        index.constraint_owned = true;
        break;
      }
    }
    structure.constraints.push_back(std::move(constraint));
  }

  std::string keys_sql = std::string(mysql_foreign_key_columns) + std::string(foreign_keys_filter) +
                         std::string(mysql_foreign_key_order);
  Params key_params;
  bind_table(key_params, table);
  bind_table(key_params, table);
  auto key_rows = co_await reader.rows(std::move(keys_sql), std::move(key_params));
  if (!key_rows) co_return fail(std::move(key_rows.error()));
  auto keys = group_mysql_foreign_keys(*key_rows);
  if (!keys) co_return fail(std::move(keys.error()));
  for (auto& key : *keys) {
    if (key.schema == structure.schema && key.table == structure.name) {
      const auto constraint =
          std::find_if(structure.constraints.begin(), structure.constraints.end(),
                       [&](const TableConstraint& known) { return known.name == key.name; });
      if (constraint != structure.constraints.end()) constraint->definition = key.definition;
      structure.foreign_keys.push_back(key);
    }
    if (key.ref_schema == structure.schema && key.ref_table == structure.name) {
      structure.incoming_foreign_keys.push_back(std::move(key));
    }
  }

  auto trigger_rows = co_await reader.rows(std::string(triggers_sql), table_params);
  if (!trigger_rows) co_return fail(std::move(trigger_rows.error()));
  for (std::size_t i = 0; i < trigger_rows->rows.size(); ++i) {
    MySqlRowReader row(*trigger_rows, i);
    std::string name = row.text("name");
    if (auto error = row.error()) co_return fail(std::move(*error));
    std::string show_trigger = "SHOW CREATE TRIGGER " + quote_qualified(SqlDialect::MySql, TableRef{table.schema, name});
    auto shown = co_await reader.one_row(std::move(show_trigger));
    if (!shown) co_return fail(std::move(shown.error()));
    MySqlRowReader shown_row(*shown, 0);
    std::string definition = shown_row.text("SQL Original Statement");
    if (auto error = shown_row.error()) co_return fail(std::move(*error));
    structure.triggers.push_back(TableTrigger{std::move(name), std::move(definition)});
  }
  co_return structure;
}

}  // namespace

base::Async<Result<TableStructure>> MySqlEngine::table_structure(TableRef table) {
  co_return co_await load_mysql_table_structure(*this, std::move(table));
}

}  // namespace vesk::core
