/*
 * Picks a statistics query by engine kind, binds the table's schema and name, runs it through the
 * engine and reads the first cell as a number. A failed query comes back as an error, apart from
 * an absent estimate.
 */
#include "core/engine/row_count_estimate.h"

#include "core/admin/integer_text.h"
#include "core/dialect/mysql_name_match.h"

namespace vesk::core {

namespace {

// A partitioned table keeps no statistics of its own: its direct partitions'
// estimates are added, each at least 0.
constexpr std::string_view postgres_estimate_sql =
    "SELECT (CASE WHEN c.relkind = 'p' THEN (SELECT sum(GREATEST(p.reltuples, 0))::bigint FROM pg_inherits i JOIN "
    "pg_class p ON p.oid = i.inhrelid WHERE i.inhparent = c.oid)\n"
    "                                      WHEN c.reltuples < 0 THEN NULL ELSE c.reltuples::bigint END)::text\n"
    "                              FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = "
    "$1 AND c.relname = $2";

// The schema condition comes before the name condition, and the parameters must be bound in that
// same order.
const std::string mysql_estimate_sql = "SELECT CAST(TABLE_ROWS AS CHAR) FROM information_schema.TABLES WHERE " +
                                       mysql_object_name_is("TABLE_SCHEMA") + " AND " +
                                       mysql_object_name_is("TABLE_NAME");

}  // namespace

// The view points at text with static storage, so it outlives the call.
std::optional<std::string_view> row_estimate_sql(EngineKind kind) {
  switch (kind) {
    case EngineKind::Postgres:
      return postgres_estimate_sql;
    case EngineKind::MySql:
      return mysql_estimate_sql;
    case EngineKind::Sqlite:
      break;
  }
  return std::nullopt;
}

base::Async<Result<std::optional<std::uint64_t>>> estimate_row_count(Engine& engine, TableRef table) {
  const auto sql = row_estimate_sql(engine.kind());
  if (!sql) co_return std::optional<std::uint64_t>();
  std::vector<std::string> params;
  if (engine.kind() == EngineKind::MySql) {
    bind_mysql_object_name(params, table.schema);
    bind_mysql_object_name(params, table.name);
  } else {
    params = {table.schema, table.name};
  }
  auto rows = co_await engine.query_rows(std::string(*sql), std::move(params));
  if (!rows) co_return fail(std::move(rows.error()));
  // Each test guards the next dereference. PostgreSQL's query gives a NULL cell for a plain table
  // whose `reltuples` is -1, while partitions at -1 and 500 add up to 500.
  if (rows->empty() || rows->front().empty() || !rows->front().front()) co_return std::optional<std::uint64_t>();
  co_return is_integer_text(std::string_view(*rows->front().front()));
}

}  // namespace vesk::core
