/*
 * Lists views, sequences, triggers and routines and reads the definition of each. Three list
 * queries run in turn; a small function turns each row into an object and its SHOW CREATE
 * statement, which then runs by itself, so the load costs one statement per object on top of the
 * lists. An object whose definition cannot be read is recorded as a failure and the load goes on,
 * while a failed list query ends it. The references are worked out last, from the collected
 * objects and the table list together.
 */
#include "core/engines/mysql/mysql_objects.h"

#include "core/catalog/definition_references.h"
#include "core/catalog/engine_records.h"
#include "core/dialect/mysql_name_match.h"
#include "core/dialect/quoting.h"
#include "core/engines/mysql/mysql_engine.h"
#include "core/engines/mysql/mysql_queries.h"
#include "core/engines/mysql/mysql_session_setup.h"

namespace vesk::core {

namespace {

// Sequences stand beside views in TABLES, so one query finds both and its kind column tells them
// apart.
const std::string views_sql =
    "SELECT TABLE_SCHEMA AS db,TABLE_NAME AS name,TABLE_TYPE AS kind FROM information_schema.TABLES WHERE TABLE_TYPE "
    "IN ('VIEW','SEQUENCE') AND " + mysql_not_system_schema("TABLE_SCHEMA") + " ORDER BY TABLE_SCHEMA,TABLE_NAME";
const std::string triggers_sql =
    "SELECT TRIGGER_SCHEMA AS db,TRIGGER_NAME AS name,EVENT_OBJECT_TABLE AS owner FROM information_schema.TRIGGERS "
    "WHERE " + mysql_not_system_schema("TRIGGER_SCHEMA") + " ORDER BY TRIGGER_SCHEMA,TRIGGER_NAME";
const std::string routines_sql =
    "SELECT ROUTINE_SCHEMA AS db,ROUTINE_NAME AS name,ROUTINE_TYPE AS kind FROM information_schema.ROUTINES WHERE " +
    mysql_not_system_schema("ROUTINE_SCHEMA") + " ORDER BY ROUTINE_SCHEMA,ROUTINE_NAME";

// How one listed object's definition is read.
struct DefinitionRead {
  std::string statement;       // the SHOW CREATE statement
  std::string column;          // the column holding the definition; empty: the second one
  std::string_view missing;    // the message when the definition is NULL
};

// A listed object on its way to read_definition, which moves it into the finished list or copies
// its name into a failure.
struct Listed {
  ObjectRef object;
  DefinitionRead read;
};

// Reads one object's definition into `list`, or its failure.
base::Async<void> read_definition(MySqlEngine& engine, Listed listed, ObjectList& list) {
  auto rows = co_await mysql_pooled_rows(engine.pool(), std::move(listed.read.statement));
  // The failure names the object by kind, schema and name; a trigger's owner table is left out.
  const auto failed = [&](VeskError error) {
    ObjectRef object{listed.object.kind, listed.object.schema, listed.object.name, {}, std::nullopt};
    list.failed.push_back(ObjectFailure{std::move(object), std::move(error)});
  };
  if (!rows) {
    failed(std::move(rows.error()));
    co_return;
  }
  if (rows->rows.empty()) {
    failed(VeskError::other(std::string(listed.read.missing)));
    co_return;
  }
  std::string column = listed.read.column;
  // Used for views and sequences, whose SHOW CREATE answers put the definition second under
  // differing column names.
  if (column.empty() && rows->columns.size() >= 2) column = rows->columns[1].name;
  MySqlRowReader row(*rows, 0);
  std::optional<std::string> definition = row.optional_text(column);
  // A missing column, an unreadable type and a plain NULL all give no definition. Only the
  // reader's error tells them apart, so it is asked before the NULL case below.
  if (auto error = row.error()) {
    failed(std::move(*error));
    co_return;
  }
  if (!definition) {
    failed(VeskError::other(std::string(listed.read.missing)));
    co_return;
  }
  list.objects.push_back(ObjectEntry{std::move(listed.object), std::move(*definition), {}, {}, {}});
}

// How one row of a list query names its object and where its definition is.
using ListedFrom = Listed (*)(MySqlRowReader&);

// Runs one list query, then reads each listed object's definition in turn.
base::Async<Result<void>> list_kind(MySqlEngine& engine, std::string_view sql, ListedFrom listed_from,
                                    ObjectList& list) {
  // The rows are copies held in memory, so the list query is over before the first definition is
  // asked for.
  auto rows = co_await mysql_pooled_rows(engine.pool(), std::string(sql));
  if (!rows) co_return fail(std::move(rows.error()));
  for (std::size_t i = 0; i < rows->rows.size(); ++i) {
    MySqlRowReader row(*rows, i);
    Listed listed = listed_from(row);
    // Checked before the definition is read, since a failed read leaves an empty name and the SHOW
    // CREATE statement would be built from it.
    if (auto error = row.error()) co_return fail(std::move(*error));
    // One read at a time keeps the objects in the list query's order and means `list` has a single
    // writer.
    co_await read_definition(engine, std::move(listed), list);
  }
  co_return Result<void>();
}

// Schema and name are both quoted, so the statement does not depend on the connection's current
// database, and a reserved word still works as a name.
std::string show_create(ObjectKind kind, const std::string& schema, const std::string& name) {
  return "SHOW CREATE " + std::string(object_kind_keyword(kind)) + " " +
         quote_qualified(SqlDialect::MySql, TableRef{schema, name});
}

Listed view_or_sequence(MySqlRowReader& row) {
  std::string schema = row.text("db");
  std::string name = row.text("name");
  const ObjectKind kind = row.text("kind") == "SEQUENCE" ? ObjectKind::Sequence : ObjectKind::View;
  // Built while the names are still whole: the record below moves them out.
  std::string statement = show_create(kind, schema, name);
  return Listed{ObjectRef{kind, std::move(schema), std::move(name), {}, std::nullopt},
                DefinitionRead{std::move(statement), {},
                               "This object definition is unavailable. Check catalog permissions."}};
}

Listed trigger(MySqlRowReader& row) {
  std::string schema = row.text("db");
  std::string name = row.text("name");
  // A trigger lives in the same schema as its table, so the one schema serves both. It is copied
  // here because the statement and the record still need it.
  TableRef owner{schema, row.text("owner")};
  std::string statement = show_create(ObjectKind::Trigger, schema, name);
  // The definition's column is named because the second column of SHOW CREATE TRIGGER is the SQL
  // mode, which the default choice would take for the definition.
  return Listed{ObjectRef{ObjectKind::Trigger, std::move(schema), std::move(name), {}, std::move(owner)},
                DefinitionRead{std::move(statement), "SQL Original Statement",
                               "This trigger definition is unavailable. Check catalog permissions."}};
}

Listed routine(MySqlRowReader& row) {
  std::string schema = row.text("db");
  std::string name = row.text("name");
  // The kind picks the object kind, the SHOW CREATE form and the definition's column name
  // together; these must agree, or the definition is not found in the answer.
  const bool procedure = row.text("kind") == "PROCEDURE";
  const ObjectKind kind = procedure ? ObjectKind::Procedure : ObjectKind::Function;
  std::string statement = show_create(kind, schema, name);
  return Listed{ObjectRef{kind, std::move(schema), std::move(name), {}, std::nullopt},
                DefinitionRead{std::move(statement), procedure ? "Create Procedure" : "Create Function",
                               "This routine definition is unavailable. Check SHOW_ROUTINE privileges."}};
}

}  // namespace

// The list is handed back whole or not at all: a failure in any step here drops what was gathered
// before it.
base::Async<Result<ObjectList>> load_mysql_objects(MySqlEngine& engine) {
  ObjectList list;
  if (auto listed = co_await list_kind(engine, views_sql, view_or_sequence, list); !listed) {
    co_return fail(std::move(listed.error()));
  }
  if (auto listed = co_await list_kind(engine, triggers_sql, trigger, list); !listed) {
    co_return fail(std::move(listed.error()));
  }
  if (auto listed = co_await list_kind(engine, routines_sql, routine, list); !listed) {
    co_return fail(std::move(listed.error()));
  }

  list.capabilities = {"VIEW", "TRIGGER", "FUNCTION", "PROCEDURE"};
  auto version = co_await engine.server_version();
  if (!version) co_return fail(std::move(version.error()));
  if (is_mariadb_version(*version)) list.capabilities.emplace_back("SEQUENCE");
  list.dependency_note =
      "MySQL/MariaDB SQL-reference hints are conservative and incomplete. Dynamic SQL is not tracked. DDL commits "
      "implicitly; no CASCADE is added.";
  auto tables = co_await engine.list_tables();
  if (!tables) co_return fail(std::move(tables.error()));
  // Runs after all three lists are in, so a view can be matched against a routine that was listed
  // later.
  definition_references(list.objects, *tables, SqlDialect::MySql);
  co_return list;
}

base::Async<Result<ObjectList>> MySqlEngine::list_objects() { co_return co_await load_mysql_objects(*this); }

}  // namespace vesk::core
