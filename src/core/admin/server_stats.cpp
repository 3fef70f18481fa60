/*
 * Gathers the server's version, database size, session count, connection limit and uptime into one
 * ServerStats. For every engine the counts travel in a single row ordered size, sessions, limit,
 * uptime, which server_stats_from_row reads by position. PostgreSQL and SQLite fill that row with
 * one statement, whereas MySQL assembles it from separate steps.
 */
#include "core/admin/server_stats.h"

#include <utility>

#include "core/admin/admin_query.h"
#include "core/admin/cell_readers.h"
#include "core/dialect/mysql_name_match.h"

namespace vesk::core {

const char* const pg_statistics_sql =
    "SELECT pg_database_size(current_database())::text, (SELECT count(*) FROM pg_stat_activity WHERE backend_type = "
    "'client backend')::text,\n"
    "current_setting('max_connections'), EXTRACT(EPOCH FROM (now() - pg_postmaster_start_time()))::bigint::text";

// The size is pages times page size: 250 pages of 4096 bytes give 1024000. The NULLs hold the
// places of the figures SQLite lacks.
const char* const sqlite_statistics_sql =
    "SELECT CAST((SELECT page_count FROM pragma_page_count) * (SELECT page_size FROM pragma_page_size) AS TEXT), "
    "NULL, NULL, NULL";

// SUM over no tables is NULL, so a schema without tables has an absent size, not 0.
const std::string mysql_size_sql =
    "SELECT CAST(SUM(DATA_LENGTH + INDEX_LENGTH) AS CHAR) FROM information_schema.TABLES WHERE " +
    mysql_object_names_match("TABLE_SCHEMA", "DATABASE()");

const char* const mysql_limit_sql = "SELECT CAST(@@max_connections AS CHAR)";

// Status variables come one per row; MAX over CASE turns the two wanted ones into two columns of
// one row. UPPER makes the match independent of how the table spells the names. `table` is
// appended as it stands, so pass only a fixed table name.
std::string mysql_status_sql(std::string_view table) {
  std::string sql =
      "SELECT CAST(MAX(CASE WHEN UPPER(VARIABLE_NAME) = 'THREADS_CONNECTED' THEN VARIABLE_VALUE END) AS CHAR),\n"
      "CAST(MAX(CASE WHEN UPPER(VARIABLE_NAME) = 'UPTIME' THEN VARIABLE_VALUE END) AS CHAR) FROM ";
  sql += table;
  sql += "\nWHERE UPPER(VARIABLE_NAME) IN ('THREADS_CONNECTED', 'UPTIME')";
  return sql;
}

std::optional<RawRow> first_status_row(const Result<std::vector<RawRow>>& result) {
  if (!result || result->empty()) return std::nullopt;
  const RawRow& row = result->front();
  // The status statement aggregates without GROUP BY, so it returns a row even when nothing
  // matched. Only a present cell shows that the table really answered.
  for (const auto& cell : row) {
    if (cell) return row;
  }
  return std::nullopt;
}

ServerStats server_stats_from_row(std::string version, const RawRow& row) {
  ServerStats stats;
  stats.version = std::move(version);
  stats.database_size = cell_count(row, 0);
  stats.connections = cell_count(row, 1);
  stats.max_connections = cell_count(row, 2);
  stats.uptime_seconds = cell_count(row, 3);
  return stats;
}

namespace {

// The first row, or no cells when there is none.
RawRow first_row(std::vector<RawRow>& rows) { return rows.empty() ? RawRow{} : std::move(rows.front()); }

// MySQL's counts come from three steps that may each fail alone (a user
// without access to a status table still gets the rest).
base::Async<RawRow> mysql_statistics_row(Engine& engine) {
  // Starts with four absent cells, so a figure whose step fails simply stays absent.
  RawRow row(4);
  Result<std::vector<RawRow>> size = co_await query_admin_rows(engine, mysql_size_sql);
  if (size && !size->empty()) row[0] = cell_copy(size->front(), 0);

  const std::string performance_status = mysql_status_sql("performance_schema.global_status");
  Result<std::vector<RawRow>> status = co_await query_admin_rows(engine, performance_status);
  std::optional<RawRow> found = first_status_row(status);
  if (!found) {
    // performance_schema may be off or out of reach; the older view answers then.
    const std::string global_status = mysql_status_sql("information_schema.GLOBAL_STATUS");
    // Replaces the first result, whose error, if any, is dropped.
    status = co_await query_admin_rows(engine, global_status);
    found = first_status_row(status);
  }
  if (found) {
    // The status row holds sessions and uptime side by side, but they belong in cells 1 and 3;
    // cell 2 is for the limit.
    row[1] = cell_copy(*found, 0);
    row[3] = cell_copy(*found, 1);
  }

  Result<std::vector<RawRow>> limit = co_await query_admin_rows(engine, mysql_limit_sql);
  if (limit && !limit->empty()) row[2] = cell_copy(limit->front(), 0);
  co_return row;
}

}  // namespace

base::Async<Result<ServerStats>> server_statistics(Engine& engine) {
  Result<std::string> version = co_await engine.server_version();
  if (!version) co_return fail(std::move(version.error()));
  const EngineKind kind = engine.kind();
  RawRow row;
  if (kind == EngineKind::MySql) {
    row = co_await mysql_statistics_row(engine);
  } else {
    Result<std::vector<RawRow>> rows =
        co_await query_admin_rows(engine, kind == EngineKind::Postgres ? pg_statistics_sql : sqlite_statistics_sql);
    if (!rows) co_return fail(std::move(rows.error()));
    // With no row at all, `row` has no cells and every count reads as absent.
    row = first_row(*rows);
  }
  co_return server_stats_from_row(std::move(*version), row);
}

}  // namespace vesk::core
