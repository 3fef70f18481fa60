/*
 * Reads tables, columns and the server version from PostgreSQL's catalogs and turns the rows into
 * the engine's own records. Column loading for a grid runs a first query for the columns and, when
 * none of them has a primary key position, a second one for a unique index to use instead. Both go
 * through `catalog_reading`, which uses the caller's connection or takes a pooled one. Listings
 * and the whole-catalog snapshot use separate queries but share the row decoding. Driver errors
 * are mapped to `VeskError` on the way out; the version text is kept after the first successful
 * reading.
 */
#include "core/engines/postgres/pg_catalog.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "core/catalog/engine_records.h"
#include "core/catalog/table_structure.h"
#include "core/dialect/quoting.h"
#include "core/engines/postgres/pg_engine.h"
#include "core/engines/postgres/pg_foreign_keys.h"
#include "core/engines/postgres/pg_reading.h"
#include "core/error/db_error_mapping.h"

namespace vesk::core {

namespace {

// One row per live user column of one relation: system columns have attnum below 1, and dropped
// columns keep a row in pg_attribute, so both are filtered out. `pk_ordinal` is the place in the
// key, not in the table: for columns (a, b) and PRIMARY KEY (b, a), b gets 1 and a gets 2.
// `plain_table` describes the relation and so repeats on each row.
constexpr std::string_view grid_columns_sql =
    "SELECT a.attname AS name, (a.attgenerated <> '' OR a.attidentity = 'a') AS generated, t.typname AS udt, "
    "tn.nspname AS udt_schema, t.typtype::text AS typtype, NOT a.attnotnull AS nullable, k.ord::int AS pk_ordinal, "
    "(c.relkind = 'r' OR c.relkind = 'p') AND NOT c.relhasrules AND NOT c.relrowsecurity AS plain_table\n"
    "FROM pg_attribute a\n"
    "JOIN pg_class c ON c.oid = a.attrelid\n"
    "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
    "JOIN pg_type t ON t.oid = a.atttypid\n"
    "JOIN pg_namespace tn ON tn.oid = t.typnamespace\n"
    "LEFT JOIN LATERAL (SELECT x.ord FROM pg_index i, unnest(i.indkey::int2[]) WITH ORDINALITY AS x(attnum, ord)\n"
    "WHERE i.indrelid = c.oid AND i.indisprimary AND x.attnum = a.attnum) k ON true\n"
    "WHERE n.nspname = $1 AND c.relname = $2 AND a.attnum > 0 AND NOT a.attisdropped\n"
    "ORDER BY a.attnum";

// Only an index that names each row once can stand in for a missing primary
// key: unique, valid, not partial, no expression, every key column NOT NULL.
constexpr std::string_view substitute_key_sql =
    "SELECT (SELECT array_agg(a.attname::text ORDER BY x.ord) FROM unnest(i.indkey::int2[]) WITH ORDINALITY AS "
    "x(attnum, ord)\n"
    "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = x.attnum WHERE x.ord <= i.indnkeyatts)\n"
    "FROM pg_index i JOIN pg_class c ON c.oid = i.indrelid JOIN pg_namespace n ON n.oid = c.relnamespace\n"
    "WHERE n.nspname = $1 AND c.relname = $2 AND i.indisunique AND i.indisvalid AND i.indpred IS NULL AND NOT (0 = "
    "ANY(i.indkey::int2[]))\n"
    "AND (SELECT bool_and(a.attnotnull) FROM unnest(i.indkey::int2[]) WITH ORDINALITY AS x(attnum, ord)\n"
    "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = x.attnum WHERE x.ord <= i.indnkeyatts)\n"
    "ORDER BY i.indnkeyatts, i.indexrelid LIMIT 1";

// The column query without a table filter, for a snapshot. Partitions are left out, since their
// parent is listed, as are system, toast and temporary schemas. The backslashes in the LIKE
// patterns make the underscore literal; bare, it would match any character. Ordering by attnum
// matters because the reader appends columns in row order.
constexpr std::string_view all_columns_sql =
    "SELECT n.nspname AS schema, c.relname AS rel, a.attname AS name, (a.attgenerated <> '' OR a.attidentity = 'a') "
    "AS generated, t.typname AS udt,\n"
    "t.typtype::text AS typtype, NOT a.attnotnull AS nullable, k.ord::int AS pk_ordinal\n"
    "FROM pg_attribute a\n"
    "JOIN pg_class c ON c.oid = a.attrelid\n"
    "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
    "JOIN pg_type t ON t.oid = a.atttypid\n"
    "LEFT JOIN LATERAL (SELECT x.ord FROM pg_index i, unnest(i.indkey::int2[]) WITH ORDINALITY AS x(attnum, ord)\n"
    "WHERE i.indrelid = c.oid AND i.indisprimary AND x.attnum = a.attnum) k ON true\n"
    "WHERE c.relkind IN ('r','p','v','m','f') AND NOT c.relispartition AND a.attnum > 0 AND NOT a.attisdropped\n"
    "AND n.nspname NOT IN ('pg_catalog','information_schema') AND n.nspname NOT LIKE 'pg\\_toast%' AND n.nspname "
    "NOT LIKE 'pg\\_temp\\_%'\n"
    "ORDER BY n.nspname, c.relname, a.attnum";

// The grid column of one catalog row; the type's schema is read by the
// caller that needs it.
DbResult<GridColumn> read_grid_column(const PgRowReader& row) {
  // A failed read leaves its error in `fields`, so the reads below need only one check. It has to
  // stay after the last of them and before the column is returned.
  PgFields fields(row);
  const std::string udt = fields.text("udt");
  const std::string typtype = fields.text("typtype");
  GridColumn column;
  column.name = fields.text("name");
  column.generated = fields.boolean("generated");
  const auto ordinal = fields.keep(read_pk_ordinal(row));
  column.nullable = fields.boolean("nullable");
  if (fields.error) return db_fail(std::move(*fields.error));
  column.value_class = pg_type_class(udt, typtype);
  column.data_type = udt;
  // The position stays unset for a column outside the primary key, which is what `has_key` relies
  // on.
  if (ordinal) column.pk_ordinal = static_cast<std::uint16_t>(*ordinal);
  return column;
}

// Carries a driver failure into any `Result` type. It moves the error out, so `failed` must hold
// one and its error is spent afterwards.
template <class T>
std::unexpected<VeskError> mapped(DbResult<T>& failed) {
  return fail(map_db_error(std::move(failed.error())));
}

}  // namespace

// A negative reltuples means the server has no estimate yet; it becomes NULL so that it is not
// taken for a row count.
const std::string_view pg_list_tables_sql =
    "SELECT n.nspname AS schema, c.relname AS name, c.relkind::text AS kind,\n"
    "CASE WHEN c.reltuples < 0 THEN NULL ELSE c.reltuples::bigint END AS est_rows\n"
    "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace\n"
    "WHERE c.relkind IN ('r','p','v','m','f') AND NOT c.relispartition\n"
    "AND n.nspname NOT IN ('pg_catalog','information_schema') AND n.nspname NOT LIKE 'pg\\_toast%' AND n.nspname "
    "NOT LIKE 'pg\\_temp\\_%'\n"
    "ORDER BY 1, 2";

// The count gates the whole reading: past it, no table's columns are read.
const std::string_view pg_listed_columns_sql =
    "WITH listed AS (SELECT c.oid, n.nspname, c.relname\n"
    "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace\n"
    "WHERE c.relkind IN ('r','p','v','m','f') AND NOT c.relispartition\n"
    "AND n.nspname NOT IN ('pg_catalog','information_schema') AND n.nspname NOT LIKE 'pg\\_toast%' AND n.nspname "
    "NOT LIKE 'pg\\_temp\\_%')\n"
    "SELECT l.nspname AS schema, l.relname AS rel, a.attname AS name, (a.attgenerated <> '' OR a.attidentity = 'a') "
    "AS generated, t.typname AS udt,\n"
    "t.typtype::text AS typtype, NOT a.attnotnull AS nullable, k.ord::int AS pk_ordinal\n"
    "FROM listed l\n"
    "JOIN pg_attribute a ON a.attrelid = l.oid\n"
    "JOIN pg_type t ON t.oid = a.atttypid\n"
    "LEFT JOIN LATERAL (SELECT x.ord FROM pg_index i, unnest(i.indkey::int2[]) WITH ORDINALITY AS x(attnum, ord)\n"
    "WHERE i.indrelid = l.oid AND i.indisprimary AND x.attnum = a.attnum) k ON true\n"
    "WHERE (SELECT count(*) FROM listed) <= $1::bigint AND a.attnum > 0 AND NOT a.attisdropped\n"
    "ORDER BY l.nspname, l.relname, a.attnum";

// The enum test comes before the names because a user may give an enum any name: one called `text`
// is still Enum. The names are the catalog's own, matched exactly, so `int4` is Integer while
// `integer`, the array type `_int4` or a domain named `email` falls through to Other.
ValueClass pg_type_class(std::string_view type_name, std::string_view typtype) {
  if (typtype == "e") return ValueClass::Enum;
  struct Entry {
    std::string_view name;
    ValueClass value_class;
  };
  // The size is written out, so adding an entry means raising it; extra initializers would not
  // compile.
  static constexpr std::array<Entry, 21> classes{{
      {"int2", ValueClass::Integer},     {"int4", ValueClass::Integer},        {"int8", ValueClass::Integer},
      {"numeric", ValueClass::Numeric},  {"float4", ValueClass::Numeric},      {"float8", ValueClass::Numeric},
      {"money", ValueClass::Numeric},    {"bool", ValueClass::Bool},           {"date", ValueClass::DateTime},
      {"time", ValueClass::DateTime},    {"timetz", ValueClass::DateTime},     {"timestamp", ValueClass::DateTime},
      {"timestamptz", ValueClass::DateTime}, {"uuid", ValueClass::Uuid},       {"json", ValueClass::Json},
      {"jsonb", ValueClass::Json},       {"text", ValueClass::Text},           {"varchar", ValueClass::Text},
      {"bpchar", ValueClass::Text},      {"name", ValueClass::Text},           {"citext", ValueClass::Text},
  }};
  for (const auto& entry : classes) {
    if (entry.name == type_name) return entry.value_class;
  }
  return ValueClass::Other;
}

DbResult<std::optional<std::int32_t>> read_pk_ordinal(const PgRowReader& row) { return row.optional_int32("pk_ordinal"); }

namespace {

// One catalog reading, on `held` when the caller holds a connection for
// statements of its own (the process id then read with it into `pid`), on
// a pooled one of its own otherwise.
base::Async<Result<PgTable>> catalog_reading(const PgEngine& engine, PgConnection* held, std::int32_t* pid,
                                             std::string_view sql, const TableRef& table,
                                             std::optional<std::size_t> at_most) {
  // Declared outside the branch because `held` may point into it: the pooled connection has to
  // live until the fetch has finished.
  std::optional<PooledConnection<PgConnection>> taken;
  if (held == nullptr) {
    auto pooled = co_await take_pg_reading_connection(engine);
    if (!pooled) co_return fail(std::move(pooled.error()));
    taken.emplace(std::move(*pooled));
    held = &**taken;
  }
  DbResult<PgTable> read;
  // The variant that also reads the process id takes no row limit, so `at_most` has an effect only
  // when `pid` is null.
  if (pid != nullptr) {
    read = co_await pg_fetch_table_limited_with_pid(engine, *held, std::string(sql), pg_table_params(table), *pid);
  } else {
    read = co_await pg_fetch_table_limited(engine, *held, std::string(sql), pg_table_params(table), at_most);
  }
  if (!read) co_return mapped(read);
  co_return std::move(*read);
}

// The columns of a reading of `grid_columns_sql`; none is a table not found.
Result<PgGridColumns> columns_of_reading(const PgTable& read, const TableRef& table) {
  PgGridColumns out;
  // Starts true only when there are rows and is then combined with each row's flag, so an empty
  // reading never counts as a plain table.
  out.plain_table = !read.rows.empty();
  for (const auto& cells : read.rows) {
    const PgRowReader row(read.columns, cells);
    auto column = read_grid_column(row);
    if (!column) return mapped(column);
    auto plain = row.boolean("plain_table");
    if (!plain) return mapped(plain);
    out.plain_table = out.plain_table && *plain;
    auto udt_schema = row.text("udt_schema");
    if (!udt_schema) return mapped(udt_schema);
    // Keeps the type qualified by its schema, since a bare type name depends on the search path.
    // This comes before the push below, which moves the name and type out of `column`.
    out.types.emplace(column->name, quote_ident(SqlDialect::Postgres, *udt_schema) + "." +
                                        quote_ident(SqlDialect::Postgres, column->data_type));
    out.columns.push_back(std::move(*column));
  }
  if (out.columns.empty()) return fail(table_not_found_error(table));
  return out;
}

bool has_key(const PgGridColumns& read) {
  return std::any_of(read.columns.begin(), read.columns.end(),
                     [](const GridColumn& column) { return column.pk_ordinal.has_value(); });
}

// Gives columns without a primary key the smallest usable unique index's.
base::Async<Result<PgGridColumns>> with_substitute_key(const PgEngine& engine, PgConnection* held, TableRef table,
                                                       PgGridColumns out) {
  // The query already ends in LIMIT 1; the same bound is passed to the fetch.
  auto read = co_await catalog_reading(engine, held, nullptr, substitute_key_sql, table, 1);
  if (!read) co_return fail(std::move(read.error()));
  // No suitable index is not an error: the columns go back as they were, without a key.
  if (read->rows.empty()) co_return out;
  const PgRowReader row(read->columns, read->rows.front());
  // The query gives its only column no alias, so it is looked up under whatever name the server
  // sent.
  auto names = row.optional_text(read->columns.empty() ? std::string_view() : read->columns.front());
  if (!names) co_return mapped(names);
  if (!*names) co_return out;
  // The names arrive as one array text in index order. With table columns id, tenant, code and a
  // unique index on (code, tenant), the text is `{code,tenant}`, the positions become 2 and 1, and
  // the last loop gives code ordinal 1 and tenant ordinal 2.
  auto decoded = decode_pg_text_array(**names);
  if (!decoded) {
    std::string text = "error occurred while decoding the substitute key: not a text array";
    co_return fail(map_db_error(DbClientError::decode(text, text)));
  }
  std::vector<std::size_t> positions;
  for (const auto& name : *decoded) {
    const auto found = std::find_if(out.columns.begin(), out.columns.end(),
                                    [&](const GridColumn& column) { return name && column.name == *name; });
    // The columns and the index come from two separate statements, so the table may have changed
    // in between. A name that is null, missing or now nullable drops the whole substitute; because
    // positions are collected before anything is assigned, no partial key is left behind.
    if (found == out.columns.end() || found->nullable) co_return out;
    positions.push_back(static_cast<std::size_t>(found - out.columns.begin()));
  }
  for (std::size_t i = 0; i < positions.size(); ++i) {
    out.columns[positions[i]].pk_ordinal = static_cast<std::uint16_t>(i + 1);
  }
  co_return out;
}

// Shared path of the single-table loaders. With `held` set, both readings run on that connection,
// and the process id is read only with the first; without it, each reading takes a pooled
// connection of its own.
base::Async<Result<PgGridColumns>> grid_columns_of(const PgEngine& engine, PgConnection* held, std::int32_t* pid,
                                                   TableRef table) {
  auto read = co_await catalog_reading(engine, held, pid, grid_columns_sql, table, std::nullopt);
  if (!read) co_return fail(std::move(read.error()));
  auto out = columns_of_reading(*read, table);
  // Returns early both for a failure and for a table with a real primary key, so the second query
  // runs only when it is needed.
  if (!out || has_key(*out)) co_return out;
  co_return co_await with_substitute_key(engine, held, std::move(table), std::move(*out));
}

}  // namespace

base::Async<Result<PgGridColumns>> load_pg_grid_columns(const PgEngine& engine, TableRef table) {
  co_return co_await grid_columns_of(engine, nullptr, nullptr, std::move(table));
}

// Keeps references to `connection` and `pid` while suspended, so both must outlive the awaited
// call.
base::Async<Result<PgGridColumns>> load_pg_grid_columns_on(const PgEngine& engine, PgConnection& connection,
                                                           TableRef table, std::int32_t& pid) {
  co_return co_await grid_columns_of(engine, &connection, &pid, std::move(table));
}

// Reads the columns of many tables in one pipeline. The answers stand in the order of `tables`,
// each with its own success or error, so one missing table does not spoil the others.
base::Async<std::vector<Result<PgGridColumns>>> load_pg_grid_columns_of_tables(const PgEngine& engine,
                                                                              std::vector<TableRef> tables) {
  std::vector<Result<PgGridColumns>> out;
  out.reserve(tables.size());
  // Stays empty when no connection could be taken or the pipeline failed; the loop below then
  // loads the tables singly. The connection's scope ends with this `if`, so it is not held while
  // that loop takes others.
  std::optional<std::vector<PgTable>> read;
  if (auto taken = co_await take_pg_reading_connection(engine)) {
    std::vector<PgPipelinedStatement> statements;
    for (const TableRef& table : tables) statements.push_back({std::string(grid_columns_sql), pg_table_params(table)});
    if (auto tables_read = co_await pg_fetch_tables_limited(engine, **taken, std::move(statements))) {
      read = std::move(*tables_read);
    }
  }
  for (std::size_t i = 0; i < tables.size(); ++i) {
    // A failure skips every reading of the pipeline after it: each table is
    // then read by itself, to its own answer.
    if (!read || read->size() != tables.size()) {
      out.push_back(co_await load_pg_grid_columns(engine, tables[i]));
      continue;
    }
    auto columns = columns_of_reading((*read)[i], tables[i]);
    // Only the column query is pipelined. A table without a primary key costs one more reading
    // here, on another pooled connection.
    if (columns && !has_key(*columns)) {
      columns = co_await with_substitute_key(engine, nullptr, tables[i], std::move(*columns));
    }
    out.push_back(std::move(columns));
  }
  co_return out;
}

// Passes on only the columns; the type names and the plain-table flag of the loaded value are
// dropped.
base::Async<Result<std::vector<GridColumn>>> PgEngine::grid_columns(TableRef table) {
  auto loaded = co_await load_pg_grid_columns(*this, std::move(table));
  if (!loaded) co_return fail(std::move(loaded.error()));
  co_return std::move(loaded->columns);
}

Result<std::vector<TableEntry>> pg_table_entries_of(const PgTable& read) {
  std::vector<TableEntry> tables;
  tables.reserve(read.rows.size());
  for (const auto& cells : read.rows) {
    const PgRowReader row(read.columns, cells);
    auto kind = row.text("kind");
    if (!kind) return mapped(kind);
    auto schema = row.text("schema");
    if (!schema) return mapped(schema);
    auto name = row.text("name");
    if (!name) return mapped(name);
    auto estimate = row.optional_int64("est_rows");
    if (!estimate) return mapped(estimate);
    TableEntry entry;
    entry.schema = std::move(*schema);
    entry.name = std::move(*name);
    // Views and materialized views both count as views; ordinary, partitioned and foreign tables
    // do not.
    entry.is_view = *kind == "v" || *kind == "m";
    // Clamped before the cast because a negative value would wrap to a huge unsigned one: -1 would
    // become 18446744073709551615. A NULL estimate leaves the field unset.
    if (*estimate) entry.est_rows = static_cast<std::uint64_t>(std::max<std::int64_t>(**estimate, 0));
    tables.push_back(std::move(entry));
  }
  return tables;
}

// Groups the rows by schema and relation, keeping row order within each table. One unreadable row
// empties the whole answer rather than leaving some tables short of columns, so an empty map can
// mean either no rows or a failed row.
std::map<TableRef, std::vector<GridColumn>> pg_grid_columns_by_table(const PgTable& read) {
  std::map<TableRef, std::vector<GridColumn>> by_table;
  for (const auto& cells : read.rows) {
    const PgRowReader row(read.columns, cells);
    auto schema = row.text("schema");
    auto rel = row.text("rel");
    auto column = read_grid_column(row);
    if (!schema || !rel || !column) return {};
    by_table[TableRef{std::move(*schema), std::move(*rel)}].push_back(std::move(*column));
  }
  return by_table;
}

base::Async<Result<std::vector<TableEntry>>> PgEngine::list_tables() {
  auto taken = co_await take_pg_reading_connection(*this);
  if (!taken) co_return fail(std::move(taken.error()));
  auto read = co_await pg_fetch_table_limited(*this, **taken, std::string(pg_list_tables_sql));
  if (!read) co_return mapped(read);
  co_return pg_table_entries_of(*read);
}

// Joins three readings: foreign keys, columns and the table list. They are separate statements, so
// the list decides what the snapshot holds: columns of a relation it lacks are dropped, and a
// listed table without columns read keeps an empty set. Key positions here come from real primary
// keys only; no substitute index is looked up.
base::Async<Result<CatalogSnapshot>> PgEngine::all_columns() {
  auto keys = co_await load_pg_foreign_keys(*this);
  if (!keys) co_return fail(std::move(keys.error()));
  std::map<std::pair<std::string, std::string>, std::vector<GridColumn>> by_table;
  {
    // The block ends the hold on this connection before `list_tables` takes one of its own;
    // keeping it would make this call occupy two at once.
    auto taken = co_await take_pg_reading_connection(*this);
    if (!taken) co_return fail(std::move(taken.error()));
    auto read = co_await pg_fetch_table_limited(*this, **taken, std::string(all_columns_sql));
    if (!read) co_return mapped(read);
    for (const auto& cells : read->rows) {
      const PgRowReader row(read->columns, cells);
      auto schema = row.text("schema");
      if (!schema) co_return mapped(schema);
      auto rel = row.text("rel");
      if (!rel) co_return mapped(rel);
      auto column = read_grid_column(row);
      if (!column) co_return mapped(column);
      by_table[{std::move(*schema), std::move(*rel)}].push_back(std::move(*column));
    }
  }
  auto tables = co_await list_tables();
  if (!tables) co_return fail(std::move(tables.error()));
  CatalogSnapshot snapshot;
  snapshot.tables.reserve(tables->size());
  for (auto& entry : *tables) {
    std::vector<GridColumn> columns;
    // The lookup needs the entry's schema and name, so it has to come before the entry is moved
    // into the snapshot.
    if (auto found = by_table.find({entry.schema, entry.name}); found != by_table.end()) {
      columns = std::move(found->second);
    }
    snapshot.tables.push_back(TableColumns{std::move(entry), std::move(columns)});
  }
  snapshot.foreign_keys = std::move(*keys);
  co_return snapshot;
}

// The first check answers without the lock once the version is known. A failure stores nothing, so
// a later call tries again.
base::Async<Result<std::string>> PgEngine::server_version() {
  if (auto known = version_.get()) co_return std::move(*known);
  // One caller reads it; the others wait for that attempt, then find the
  // text or, after a failure, make their own attempt.
  auto guard = co_await version_fill_.lock();
  // Checked again under the lock, because another caller may have filled it while this one waited.
  if (auto known = version_.get()) co_return std::move(*known);
  auto taken = co_await take_pg_reading_connection(*this);
  if (!taken) co_return fail(std::move(taken.error()));
  // The server reports its version at login; asked only when it did not,
  // which costs a round trip.
  std::string reported;
  // The returned pointer belongs to the connection and is null when the server did not report the
  // parameter, so the text is copied only when it is there.
  if (const char* status = PQparameterStatus((*taken)->native(), "server_version")) reported = status;
  DbResult<PgTable> read;
  if (reported.empty()) {
    read = co_await pg_fetch_table_limited(*this, **taken, "SELECT current_setting('server_version')", {}, 1);
    if (!read) co_return mapped(read);
    // The first cell is dereferenced below, so a missing row, an empty row and a NULL value are
    // all turned into an error here.
    if (read->rows.empty() || read->rows.front().empty() || !read->rows.front().front()) {
      std::string text = "no rows returned by a query that expected one";
      co_return fail(map_db_error(DbClientError::of_class(DbErrorClass::Other, std::move(text))));
    }
  }
  // A view into `read` or `reported`, both of which live until the end of the call. Only the first
  // word is kept, so a packager's note in parentheses after the number is dropped; text of nothing
  // but whitespace is left as it is.
  std::string_view text = reported.empty() ? std::string_view(*read->rows.front().front()) : std::string_view(reported);
  const auto start = text.find_first_not_of(" \t\n\r\f\v");
  if (start != std::string_view::npos) {
    text.remove_prefix(start);
    text = text.substr(0, text.find_first_of(" \t\n\r\f\v"));
  }
  co_return version_.set("PostgreSQL " + std::string(text));
}

}  // namespace vesk::core
