#include "core/admin/database_list.h"

#include <string>
#include <utility>

#include "core/admin/admin_query.h"
#include "core/admin/cell_readers.h"
#include "core/admin/named_rows.h"
#include "core/dialect/mysql_name_match.h"

namespace vesk::core {

namespace {

// Templates and databases that refuse connections are left out; a database
// the user may not connect to is listed without a size.
// The catalog rows are read as of the statement's snapshot, the functions
// look their database up as it stands now: someone may have dropped it in
// between. Called by name they would fail the whole list; by OID they
// answer NULL, and a database gone meanwhile is left out.
constexpr const char* pg_databases_sql =
    "SELECT datname::text, (datname = current_database())::text,\n"
    "CASE WHEN can_connect THEN pg_database_size(oid)::text END, NULL::text, can_connect::text\n"
    "FROM (SELECT oid, datname, has_database_privilege(oid, 'CONNECT') AS can_connect FROM pg_database\n"
    "WHERE datallowconn AND NOT datistemplate) AS d\n"
    "WHERE can_connect IS NOT NULL ORDER BY datname";

const std::string mysql_databases_sql =
    "SELECT CAST(SCHEMA_NAME AS CHAR), CAST(" + mysql_object_names_match("SCHEMA_NAME", "DATABASE()") +
    " AS CHAR), NULL, NULL, 'true' FROM information_schema.SCHEMATA WHERE " +
    mysql_not_system_schema("SCHEMA_NAME") + " ORDER BY SCHEMA_NAME";

constexpr const char* sqlite_databases_sql =
    "SELECT name, CAST(name = 'main' AS TEXT), NULL, file, 'true' FROM pragma_database_list ORDER BY seq";

}  // namespace

const char* database_list_sql(EngineKind kind) {
  switch (kind) {
    case EngineKind::Postgres:
      return pg_databases_sql;
    case EngineKind::MySql:
      return mysql_databases_sql.c_str();
    case EngineKind::Sqlite:
      break;
  }
  return sqlite_databases_sql;
}

std::vector<DatabaseEntry> database_entries_from_rows(EngineKind kind, const std::vector<RawRow>& rows) {
  return read_named_rows(rows, [kind](const RawRow& row) {
    DatabaseEntry entry;
    entry.name = *cell_copy(row, 0);
    entry.current = cell_true(row, 1);
    entry.size_bytes = cell_count(row, 2);
    if (kind == EngineKind::Sqlite) entry.file = cell_copy(row, 3);
    entry.can_connect = cell_text(row, 4) ? cell_true(row, 4) : true;
    return entry;
  });
}

base::Async<Result<std::vector<DatabaseEntry>>> database_list(EngineHandle engine) {
  const EngineKind kind = engine->kind();
  Result<std::vector<RawRow>> rows = co_await query_admin_rows(*engine, database_list_sql(kind));
  if (!rows) co_return fail(std::move(rows.error()));
  co_return database_entries_from_rows(kind, *rows);
}

}  // namespace vesk::core
