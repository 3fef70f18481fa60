/*
 * Reads a table's structure with eight catalog statements sent together and turns their answers
 * into one TableStructure. Each statement finds the table by schema and name, so none waits for
 * another's answer. The statement list and the decoder share a fixed order: the answer at each
 * index is decoded as the statement at that index. The pooled and the caller-held entry points
 * differ only in the connection and the time limit, and meet in read_structure. Decoding stops at
 * the first field error, and the definition text is put together last, from parts decoded before
 * it.
 */
#include "core/engines/postgres/pg_table_structure.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dialect/quoting.h"
#include "core/engines/postgres/pg_catalog.h"
#include "core/engines/postgres/pg_engine.h"
#include "core/engines/postgres/pg_foreign_keys.h"
#include "core/engines/postgres/pg_row_reader.h"
#include "core/error/db_error_mapping.h"
#include "core/engines/postgres/pg_reading.h"

namespace vesk::core {

namespace {

// No row here is what later counts as "table not found"; the relkind list keeps out indexes,
// sequences and composite types, which share pg_class.
constexpr std::string_view kind_sql =
    "SELECT c.oid::bigint AS oid, c.relkind::text AS kind, obj_description(c.oid, 'pg_class') AS comment FROM "
    "pg_class c JOIN pg_namespace n ON n.oid=c.relnamespace WHERE n.nspname=$1 AND c.relname=$2 AND c.relkind IN "
    "('r','p','v','m','f')";

// A collation is named only where it differs from the type's own.
constexpr std::string_view columns_sql =
    "SELECT a.attname AS name, format_type(a.atttypid,a.atttypmod) AS declared, t.typname AS udt, t.typtype::text AS "
    "typtype, NOT a.attnotnull AS nullable, a.attidentity::text AS identity, a.attgenerated::text AS generated, "
    "pg_get_expr(d.adbin,d.adrelid) AS expression, col_description(a.attrelid,a.attnum) AS comment, coll.collname AS "
    "collation, k.ord::int AS pk_ordinal FROM pg_attribute a JOIN pg_type t ON t.oid=a.atttypid LEFT JOIN pg_attrdef "
    "d ON d.adrelid=a.attrelid AND d.adnum=a.attnum LEFT JOIN pg_collation coll ON coll.oid=a.attcollation AND "
    "a.attcollation <> t.typcollation LEFT JOIN LATERAL (SELECT x.ord FROM pg_index i, unnest(i.indkey::int2[]) WITH "
    "ORDINALITY AS x(attnum,ord) WHERE i.indrelid=a.attrelid AND i.indisprimary AND x.attnum=a.attnum) k ON true "
    "WHERE a.attrelid=$1::bigint::oid AND a.attnum>0 AND NOT a.attisdropped ORDER BY a.attnum";

// indnkeyatts counts the key columns without the INCLUDE columns; the decoder compares each key's
// ordinal with it. An index is owned when some constraint names it as its index.
constexpr std::string_view indexes_sql =
    "SELECT i.indexrelid::bigint AS oid, c.relname AS name, i.indisunique AS unique, i.indisprimary AS primary, "
    "EXISTS(SELECT 1 FROM pg_constraint k WHERE k.conindid=i.indexrelid) AS owned, a.amname AS method, "
    "pg_get_expr(i.indpred,i.indrelid) AS predicate, pg_get_indexdef(i.indexrelid) AS definition, "
    "i.indnkeyatts::int AS key_count FROM pg_index i JOIN pg_class c ON c.oid=i.indexrelid JOIN pg_am a ON "
    "a.oid=c.relam WHERE i.indrelid=$1::bigint::oid ORDER BY c.relname";

// A key that is an expression has 0 in indkey, so the left join finds no attribute and its name is
// null, while pg_get_indexdef still gives its text. The ordinal counts from 1 but indoption from
// 0, hence the minus one. INCLUDE columns have no indoption entry; the null that gives becomes
// false through COALESCE.
constexpr std::string_view index_keys_sql =
    "SELECT i.indexrelid::bigint AS index_oid, x.ord::int AS ord, a.attname AS name, "
    "pg_get_indexdef(i.indexrelid,x.ord::int,true) AS expression, COALESCE((i.indoption[x.ord::int-1] & 1)=1,false) "
    "AS descending FROM pg_index i CROSS JOIN LATERAL unnest(i.indkey::int2[]) WITH ORDINALITY AS x(attnum,ord) LEFT "
    "JOIN pg_attribute a ON a.attrelid=i.indrelid AND a.attnum=x.attnum WHERE i.indrelid=$1::bigint::oid ORDER BY "
    "i.indexrelid, x.ord";

// For a relation that is not a view this still gives one row, with a null definition.
constexpr std::string_view view_sql =
    "SELECT CASE WHEN c.relkind IN ('v','m') THEN pg_get_viewdef(c.oid,true) END AS definition FROM pg_class c WHERE "
    "c.oid=$1::bigint::oid";

// The table's oid found by its names, as `kind_sql` finds it, so that every
// reading of the structure can go out at once, ahead of the oid's answer.
constexpr std::string_view table_oid_sql =
    "(SELECT c.oid FROM pg_class c JOIN pg_namespace n ON n.oid=c.relnamespace WHERE n.nspname=$1 AND c.relname=$2 "
    "AND c.relkind IN ('r','p','v','m','f'))";

// Replaces every oid parameter in a statement with the lookup by names, so that all statements
// take the same two parameters, schema and name. The foreign key statement holds the marker twice
// and both are replaced; kind_sql has none and comes back unchanged. If the table does not exist,
// the lookup is null and comparisons with it match no rows.
std::string of_named_table(std::string_view sql) {
  constexpr std::string_view by_oid = "$1::bigint::oid";
  std::string text(sql);
  for (std::size_t at = text.find(by_oid); at != std::string::npos; at = text.find(by_oid, at)) {
    text.replace(at, by_oid.size(), table_oid_sql);
    // Continues behind the inserted text, so the lookup itself is not searched again.
    at += table_oid_sql.size();
  }
  return text;
}

// conkey holds column numbers in the constraint's own order; the ordinality keeps that order, so a
// key on (b, a) is not listed as (a, b).
constexpr std::string_view constraints_sql =
    "SELECT k.conname AS name, k.contype::text AS kind, pg_get_constraintdef(k.oid,true) AS definition, ARRAY(SELECT "
    "a.attname::text FROM unnest(k.conkey) WITH ORDINALITY x(num,ord) JOIN pg_attribute a ON a.attrelid=k.conrelid "
    "AND a.attnum=x.num ORDER BY x.ord) AS columns FROM pg_constraint k WHERE k.conrelid=$1::bigint::oid ORDER BY "
    "k.conname";

// Internal triggers are the ones the server makes itself, such as those that enforce foreign keys.
constexpr std::string_view triggers_sql =
    "SELECT tgname AS name, pg_get_triggerdef(oid,true) AS definition FROM pg_trigger WHERE tgrelid=$1::bigint::oid "
    "AND NOT tgisinternal ORDER BY tgname";

std::string ident(std::string_view name) { return quote_ident(SqlDialect::Postgres, name); }

// Decodes one row of columns_sql. Field failures are left in row.error, so the caller must check
// it before it uses the column.
StructureColumn read_column(PgFields& row) {
  StructureColumn column;
  column.name = row.text("name");
  column.declared = row.text("declared");
  column.nullable = row.boolean("nullable");
  const std::string udt = row.text("udt");
  const std::string typtype = row.text("typtype");
  column.value_class = pg_type_class(udt, typtype);
  const std::string identity = row.text("identity");
  const std::string generated = row.text("generated");
  // An identity of "a" counts as generated because the server refuses a plain insert of a value
  // there; "d" accepts one and does not count.
  column.generated = !generated.empty() || identity == "a";
  auto expression = row.optional_text("expression");
  // pg_attrdef keeps defaults and generation expressions in the same place, and only attgenerated
  // tells them apart. With it empty, now() is a default; with it set, price * 2 is the generation
  // expression.
  if (!generated.empty()) {
    column.generation_expression = std::move(expression);
  } else {
    column.default_value = std::move(expression);
  }
  if (identity == "d") column.identity = "BY DEFAULT";
  if (identity == "a") column.identity = "ALWAYS";
  if (auto ordinal = row.keep(read_pk_ordinal(row.reader()))) column.pk_ordinal = static_cast<std::uint16_t>(*ordinal);
  column.collation = row.optional_text("collation");
  column.comment = row.optional_text("comment");
  return column;
}

// Only names go through ident: the declared type and the expressions are already SQL text from the
// server, and quoting them would break them. At most one of identity, generation expression and
// default is written.
std::string column_clause(const StructureColumn& column) {
  std::string clause = ident(column.name) + " " + column.declared;
  if (column.collation) clause += " COLLATE " + ident(*column.collation);
  if (column.identity) {
    clause += " GENERATED " + *column.identity + " AS IDENTITY";
  } else if (column.generation_expression) {
    clause += " GENERATED ALWAYS AS (" + *column.generation_expression + ") STORED";
  } else if (column.default_value) {
    clause += " DEFAULT " + *column.default_value;
  }
  if (!column.nullable) clause += " NOT NULL";
  return clause;
}

// Needs the columns and constraints to be filled in already. Indexes, triggers and comments do not
// enter the text, except for indexes that a constraint implies.
std::string create_table_text(const TableStructure& structure) {
  std::vector<std::string> clauses;
  for (const auto& column : structure.columns) clauses.push_back(column_clause(column));
  for (const auto& constraint : structure.constraints) {
    clauses.push_back("CONSTRAINT " + ident(constraint.name) + " " + constraint.definition);
  }
  std::string joined;
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    if (i > 0) joined += ",\n  ";
    joined += clauses[i];
  }
  return "-- Reconstructed column and constraint definition, not a complete schema backup.\nCREATE TABLE " +
         ident(structure.schema) + "." + ident(structure.name) + " (\n  " + joined + "\n);";
}

std::unexpected<VeskError> mapped(DbClientError error) { return fail(map_db_error(std::move(error))); }

// The statements of one structure read, on one connection and in one round
// trip: with the read time limit of a pooled reading when an engine is
// given, as they come on a connection that a caller already bounds (the
// designer's apply).
struct StructureFetch {
  // Null means no time limit is added here.
  const PgEngine* limited;
  PgConnection& connection;

  base::Async<DbResult<std::vector<PgTable>>> operator()(std::vector<PgPipelinedStatement> statements) const {
    if (limited) co_return co_await pg_fetch_tables_limited(*limited, connection, std::move(statements));
    co_return co_await pg_fetch_tables(connection, std::move(statements));
  }
};

// The fetch and the table are taken by value, so they live in this coroutine's frame while the
// answers are awaited; the connection is only referenced and must outlive the read.
base::Async<Result<TableStructure>> read_structure(StructureFetch fetch, TableRef table) {
  auto read = co_await fetch(pg_table_structure_statements(table));
  if (!read) co_return mapped(std::move(read.error()));
  co_return pg_table_structure_from(table, *read);
}

}  // namespace

base::Async<Result<TableStructure>> load_pg_table_structure(const PgEngine& engine, TableRef table) {
  auto taken = co_await take_pg_reading_connection(engine);
  if (!taken) co_return fail(std::move(taken.error()));
  // Awaited here rather than handed on, because the taken connection is a local of this coroutine
  // and must last until the read ends.
  co_return co_await read_structure(StructureFetch{&engine, **taken}, std::move(table));
}

base::Async<Result<TableStructure>> load_pg_table_structure_on(PgConnection& connection, TableRef table) {
  co_return co_await read_structure(StructureFetch{nullptr, connection}, std::move(table));
}

std::vector<PgPipelinedStatement> pg_table_structure_statements(const TableRef& table) {
  const std::string key_sql = std::string(pg_foreign_keys_select) +
                              " AND (k.conrelid=$1::bigint::oid OR k.confrelid=$1::bigint::oid) ORDER BY "
                              "n.nspname,c.relname,k.conname";
  std::vector<PgPipelinedStatement> statements;
  // This order is a contract with pg_table_structure_from, which picks answers by index. A
  // statement added or moved here needs the same change there and in pg_table_structure_readings.
  for (std::string_view sql : {kind_sql, columns_sql, indexes_sql, index_keys_sql, constraints_sql,
                               std::string_view(key_sql), triggers_sql, view_sql}) {
    statements.push_back({of_named_table(sql), pg_table_params(table)});
  }
  return statements;
}

Result<TableStructure> pg_table_structure_from(const TableRef& table, const std::vector<PgTable>& read) {
  // Guards the fixed indexes below.
  if (read.size() != pg_table_structure_readings) {
    std::string text = "the structure reading came back with too few answers";
    return mapped(DbClientError::decode(text, text));
  }
  const PgTable& kind_rows = read[0];
  const PgTable& column_rows = read[1];
  const PgTable& index_rows = read[2];
  const PgTable& index_key_rows = read[3];
  const PgTable& constraint_rows = read[4];
  const PgTable& key_rows = read[5];
  const PgTable& trigger_rows = read[6];
  const PgTable& view = read[7];

  // Comes before the other answers are used: for a missing table they are merely empty and would
  // look like a table without columns.
  if (kind_rows.rows.empty()) return fail(table_not_found_error(table));
  PgFields head(kind_rows.columns, kind_rows.rows.front());
  const std::int64_t oid = head.int64("oid");
  const std::string kind = head.text("kind");
  // The kind decides between table and view, so a failed read of it must not go further.
  if (head.error) return mapped(std::move(*head.error));
  const bool is_view = kind == "v" || kind == "m";
  TableStructure structure = new_table_structure(table, is_view);
  structure.comment = head.optional_text("comment");
  if (head.error) return mapped(std::move(*head.error));

  for (const auto& cells : column_rows.rows) {
    PgFields row(column_rows.columns, cells);
    auto column = read_column(row);
    if (row.error) return mapped(std::move(*row.error));
    structure.columns.push_back(std::move(column));
  }

  // The keys of every index, in index and key order.
  std::map<std::int64_t, std::vector<std::pair<std::int64_t, IndexKey>>> keys_of_index;
  for (const auto& key_cells : index_key_rows.rows) {
    PgFields key_row(index_key_rows.columns, key_cells);
    const std::int64_t index_oid = key_row.int64("index_oid");
    IndexKey key;
    const std::int64_t ord = key_row.optional_int32("ord").value_or(0);
    key.column = key_row.optional_text("name");
    key.expression = key_row.text("expression");
    key.descending = key_row.boolean("descending");
    if (key_row.error) return mapped(std::move(*key_row.error));
    keys_of_index[index_oid].emplace_back(ord, std::move(key));
  }
  for (const auto& cells : index_rows.rows) {
    PgFields row(index_rows.columns, cells);
    const std::int64_t index_oid = row.int64("oid");
    const std::int64_t key_count = row.optional_int32("key_count").value_or(0);
    if (row.error) return mapped(std::move(*row.error));
    TableIndex index;
    // Each index oid occurs once in index_rows, so its keys can be moved out of the map.
    if (auto found = keys_of_index.find(index_oid); found != keys_of_index.end()) {
      for (auto& [ord, key] : found->second) {
        // For an index on (a, b) INCLUDE (c), key_count is 2 and the ordinals are 1, 2 and 3, so
        // only c is marked as included.
        key.included = ord > key_count;
        index.keys.push_back(std::move(key));
      }
    }
    index.name = row.text("name");
    index.unique = row.boolean("unique");
    index.primary = row.boolean("primary");
    index.constraint_owned = row.boolean("owned");
    index.method = row.text("method");
    index.predicate = row.optional_text("predicate");
    index.definition = row.optional_text("definition");
    if (row.error) return mapped(std::move(*row.error));
    structure.indexes.push_back(std::move(index));
  }

  for (const auto& cells : constraint_rows.rows) {
    PgFields row(constraint_rows.columns, cells);
    TableConstraint constraint;
    constraint.name = row.text("name");
    constraint.kind = constraint_kind_from_text(row.text("kind"));
    constraint.columns = row.text_array("columns");
    constraint.definition = row.text("definition");
    if (row.error) return mapped(std::move(*row.error));
    structure.constraints.push_back(std::move(constraint));
  }

  for (const auto& cells : key_rows.rows) {
    PgFields row(key_rows.columns, cells);
    // Direction is told by comparing the key's two table oids with the oid from the first answer.
    auto key = row.keep(read_pg_foreign_key(row.reader()));
    const bool outgoing = row.int64("source") == oid;
    const bool incoming = row.int64("target") == oid;
    if (row.error) return mapped(std::move(*row.error));
    // A key of the table on itself belongs to both lists.
    if (outgoing) structure.foreign_keys.push_back(key);
    // The move comes last, after the outgoing list has taken its copy.
    if (incoming) structure.incoming_foreign_keys.push_back(std::move(key));
  }

  for (const auto& cells : trigger_rows.rows) {
    PgFields row(trigger_rows.columns, cells);
    TableTrigger trigger{row.text("name"), row.text("definition")};
    if (row.error) return mapped(std::move(*row.error));
    structure.triggers.push_back(std::move(trigger));
  }

  // A table returns here, before the null view definition in its last answer could be taken for an
  // error.
  if (!is_view) {
    structure.definition = create_table_text(structure);
    return structure;
  }
  // A view must have its text, so a null here is a decode failure.
  if (view.rows.size() != 1 || view.rows.front().empty() || !view.rows.front().front()) {
    std::string text = "error occurred while decoding the view definition: unexpected null";
    return mapped(DbClientError::decode(text, text));
  }
  structure.definition = std::string("CREATE ") + (kind == "m" ? "MATERIALIZED " : "") + "VIEW " + ident(table.schema) +
                         "." + ident(table.name) + " AS\n" + *view.rows.front().front();
  return structure;
}

// Not a coroutine itself: it passes on the loader's result, which refers to this engine while it
// runs.
base::Async<Result<TableStructure>> PgEngine::table_structure(TableRef table) {
  return load_pg_table_structure(*this, std::move(table));
}

}  // namespace vesk::core
