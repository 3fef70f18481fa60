/*
 * Builds the list of views, routines, triggers and sequences, each with a definition text and the
 * labels of what it depends on and what depends on it. Four catalog queries run one after another;
 * a builder per query turns each row into an entry plus the catalog name and oid that the
 * dependency queries need. A list query or row that fails ends the whole load, while failed
 * dependencies only move that one object to the list of failures.
 */
#include "core/engines/postgres/pg_objects.h"

#include <fmt/format.h>

#include "core/catalog/table_ref.h"
#include "core/dialect/quoting.h"
#include "core/engines/postgres/pg_engine.h"
#include "core/engines/postgres/pg_row_reader.h"
#include "core/error/db_error_mapping.h"
#include "core/engines/postgres/pg_reading.h"

namespace vesk::core {

namespace {

// The catalog rows are read as of the statement's snapshot, the definition
// functions look their object up as it stands now: one dropped in between
// gives a NULL definition (pg_get_viewdef would fail instead, so it runs
// only while has_table_privilege by OID still finds the view), and such a
// row is left out of the list.
constexpr std::string_view views_sql =
    "SELECT c.oid::bigint AS oid,n.nspname AS schema,c.relname AS name,c.relkind::text AS "
    "kind,CASE WHEN has_table_privilege(c.oid,'SELECT') IS NOT NULL THEN pg_get_viewdef(c.oid,true) END AS definition "
    "FROM pg_class c JOIN pg_namespace n ON n.oid=c.relnamespace WHERE "
    "c.relkind IN ('v','m') AND n.nspname NOT IN ('pg_catalog','information_schema') AND n.nspname NOT LIKE "
    "'pg_toast%' ORDER BY n.nspname,c.relname";

// Only plain functions and procedures are selected: pg_get_functiondef raises an error for an
// aggregate, which would fail the whole query. Overloads such as f(integer) and f(text) share
// schema and name, so the oid settles their order and the identity arguments tell them apart.
constexpr std::string_view routines_sql =
    "SELECT p.oid::bigint AS oid,n.nspname AS schema,p.proname AS name,p.prokind::text AS "
    "kind,pg_get_function_identity_arguments(p.oid) AS identity,pg_get_functiondef(p.oid) AS definition FROM pg_proc "
    "p JOIN pg_namespace n ON n.oid=p.pronamespace WHERE p.prokind IN ('f','p') AND n.nspname NOT IN "
    "('pg_catalog','information_schema') ORDER BY n.nspname,p.proname,p.oid";

// Internal triggers are the ones the server creates itself, for example to enforce foreign keys. A
// trigger has no schema of its own, so the schema here is its table's.
constexpr std::string_view triggers_sql =
    "SELECT t.oid::bigint AS oid,n.nspname AS schema,t.tgname AS name,c.relname AS "
    "owner,pg_get_triggerdef(t.oid,true) AS definition FROM pg_trigger t JOIN pg_class c ON c.oid=t.tgrelid JOIN "
    "pg_namespace n ON n.oid=c.relnamespace WHERE NOT t.tgisinternal AND n.nspname NOT IN "
    "('pg_catalog','information_schema') ORDER BY n.nspname,t.tgname";

// The oid comes from the catalog rows of the same snapshot: a cast of the
// name to regclass would fail for a sequence dropped meanwhile.
constexpr std::string_view sequences_sql =
    "SELECT s.schemaname,s.sequencename,s.data_type::text AS data_type,c.oid::bigint AS oid,s.start_value::text AS "
    "start,s.min_value::text AS min,s.max_value::text AS max,s.increment_by::text AS increment,s.cycle,"
    "s.cache_size::text AS cache FROM pg_sequences s JOIN pg_namespace n ON n.nspname=s.schemaname JOIN pg_class c ON "
    "c.relnamespace=n.oid AND c.relname=s.sequencename AND c.relkind='S' WHERE s.schemaname NOT IN "
    "('pg_catalog','information_schema') ORDER BY s.schemaname,s.sequencename";

// The catalog name is read as text: an untyped parameter would take its type
// from the first use, and "pg_class" is no oid.
constexpr std::string_view dependencies_sql =
    "SELECT DISTINCT pg_describe_object(d.refclassid,d.refobjid,d.refobjsubid) AS label FROM pg_depend d WHERE "
    "(d.classid=$1::text::regclass AND d.objid=$2::bigint::oid) OR ($1::text='pg_class' AND d.classid='pg_rewrite'::regclass AND "
    "d.objid IN (SELECT oid FROM pg_rewrite WHERE ev_class=$2::bigint::oid)) ORDER BY label";

// A view's use of a table is recorded against the view's rewrite rule, not the view, so a rule is
// swapped for the relation it belongs to: with view v reading table t, the row found for t names
// v's rule and the label describes v. The last condition drops the object's own rules, without
// which a view would be listed as its own dependent. Only normal dependencies ('n') count, and
// DISTINCT folds a view that uses several columns of t into one label.
constexpr std::string_view dependents_sql =
    "SELECT DISTINCT CASE WHEN d.classid='pg_rewrite'::regclass THEN pg_describe_object('pg_class'::regclass,(SELECT "
    "ev_class FROM pg_rewrite WHERE oid=d.objid),0) ELSE pg_describe_object(d.classid,d.objid,d.objsubid) END AS "
    "label FROM pg_depend d WHERE d.refclassid=$1::text::regclass AND d.refobjid=$2::bigint::oid AND d.deptype='n' AND "
    "NOT(d.classid='pg_rewrite'::regclass AND d.objid IN (SELECT oid FROM pg_rewrite WHERE ev_class=$2::bigint::oid)) "
    "ORDER BY label";

constexpr std::string_view dependency_note =
    "PostgreSQL catalog dependencies are shown. Dynamic SQL and string-literal routine bodies may have dependencies "
    "the server does not record. No CASCADE is added.";

// One listed row before its dependencies are known.
struct Found {
  ObjectEntry entry;
  // An oid is unique only within its system catalog, so the dependency queries need this name
  // together with the oid.
  std::string catalog;
  std::int64_t oid = 0;
};

using RowBuilder = Found (*)(PgFields&);

Found view_row(PgFields& row) {
  Found found{{}, "pg_class", row.int64("oid")};
  auto& object = found.entry.object;
  object.schema = row.text("schema");
  object.name = row.text("name");
  object.kind = row.text("kind") == "m" ? ObjectKind::MaterializedView : ObjectKind::View;
  // pg_get_viewdef gives only the query of the view, so the CREATE head is put before it here; the
  // routine and trigger functions already return whole statements.
  found.entry.definition = fmt::format("CREATE {} {} AS\n{}", object_kind_keyword(object.kind),
                                       quote_qualified(SqlDialect::Postgres, TableRef{object.schema, object.name}),
                                       row.text("definition"));
  return found;
}

Found routine_row(PgFields& row) {
  Found found{{}, "pg_proc", row.int64("oid")};
  auto& object = found.entry.object;
  object.schema = row.text("schema");
  object.name = row.text("name");
  object.kind = row.text("kind") == "p" ? ObjectKind::Procedure : ObjectKind::Function;
  object.identity = row.text("identity");
  found.entry.definition = row.text("definition");
  return found;
}

Found trigger_row(PgFields& row) {
  Found found{{}, "pg_trigger", row.int64("oid")};
  auto& object = found.entry.object;
  object.kind = ObjectKind::Trigger;
  object.schema = row.text("schema");
  object.name = row.text("name");
  // The query reads the schema from the trigger's table, so the same value is right for the owner.
  object.owner = TableRef{object.schema, row.text("owner")};
  found.entry.definition = row.text("definition");
  return found;
}

Found sequence_row(PgFields& row) {
  Found found{{}, "pg_class", row.int64("oid")};
  auto& object = found.entry.object;
  object.kind = ObjectKind::Sequence;
  object.schema = row.text("schemaname");
  object.name = row.text("sequencename");
  const std::string data_type = row.text("data_type");
  const std::string start = row.text("start");
  const std::string increment = row.text("increment");
  const std::string min = row.text("min");
  const std::string max = row.text("max");
  const std::string cache = row.text("cache");
  const bool cycle = row.boolean("cycle");
  // The server has no function that gives a sequence's statement, so it is composed from the
  // settings, whose numbers were cast to text in the query and go in unchanged. A bigint sequence
  // with start, increment, minimum and cache of 1 and no cycling reads AS bigint START WITH 1
  // INCREMENT BY 1 MINVALUE 1, then its maximum, CACHE 1 NO CYCLE.
  found.entry.definition =
      fmt::format("CREATE SEQUENCE {} AS {} START WITH {} INCREMENT BY {} MINVALUE {} MAXVALUE {} CACHE {} {}",
                  quote_qualified(SqlDialect::Postgres, TableRef{object.schema, object.name}), data_type, start,
                  increment, min, max, cache, cycle ? "CYCLE" : "NO CYCLE");
  found.entry.properties.push_back(
      {"Counter inspection", "No nextval call is made. This definition records configuration, not current counter state."});
  return found;
}

base::Async<Result<std::vector<std::string>>> labels(const PgEngine& engine, PgConnection& connection,
                                                     std::string_view sql,
                                                     const std::string& catalog, std::int64_t oid) {
  // These are $1 and $2 in both dependency queries; the oid travels as decimal text and is cast
  // back through bigint in the SQL.
  std::vector<std::optional<std::string>> params{catalog, std::to_string(oid)};
  auto read = co_await pg_fetch_table_limited(engine, connection, std::string(sql), std::move(params));
  if (!read) co_return fail(map_db_error(std::move(read.error())));
  std::vector<std::string> out;
  out.reserve(read->rows.size());
  for (const auto& cells : read->rows) {
    PgFields row(read->columns, cells);
    out.push_back(row.text("label"));
    if (row.error) co_return fail(map_db_error(std::move(*row.error)));
  }
  co_return out;
}

}  // namespace

base::Async<Result<PgDependencies>> load_pg_dependencies(const PgEngine& engine, std::string catalog,
                                                         std::int64_t oid, bool with_dependents) {
  // Both queries share this one connection. If the second fails, the dependencies already read are
  // dropped too, so the caller gets either a full answer or an error.
  auto taken = co_await take_pg_reading_connection(engine);
  if (!taken) co_return fail(std::move(taken.error()));
  PgDependencies out;
  auto dependencies = co_await labels(engine, **taken, dependencies_sql, catalog, oid);
  if (!dependencies) co_return fail(std::move(dependencies.error()));
  out.dependencies = std::move(*dependencies);
  if (!with_dependents) co_return out;
  auto dependents = co_await labels(engine, **taken, dependents_sql, catalog, oid);
  if (!dependents) co_return fail(std::move(dependents.error()));
  out.dependents = std::move(*dependents);
  co_return out;
}

base::Async<Result<ObjectList>> load_pg_objects(const PgEngine& engine) {
  struct ListQuery {
    std::string_view sql;
    RowBuilder build;
    // Off for sequences, whose query has no definition column because sequence_row writes the text
    // itself.
    bool defined = true;  // a NULL definition means the object was dropped meanwhile
  };
  // The order here is the order of the result: views, routines, triggers, then sequences, each
  // group sorted by its own query.
  static constexpr ListQuery queries[] = {{views_sql, view_row},
                                          {routines_sql, routine_row},
                                          {triggers_sql, trigger_row},
                                          {sequences_sql, sequence_row, false}};
  ObjectList list;
  for (const auto& query : queries) {
    std::vector<Found> found;
    {
      // The inner block gives this connection back before the dependencies are loaded. Each of
      // those loads takes its own, so without the block one listing would hold two connections at
      // once.
      auto taken = co_await take_pg_reading_connection(engine);
      if (!taken) co_return fail(std::move(taken.error()));
      auto read = co_await pg_fetch_table_limited(engine, **taken, std::string(query.sql));
      if (!read) co_return fail(map_db_error(std::move(read.error())));
      for (const auto& cells : read->rows) {
        PgFields row(read->columns, cells);
        // This test comes before the builder, which would otherwise make an entry out of an object
        // that is already gone.
        if (query.defined && !row.optional_text("definition")) continue;
        found.push_back(query.build(row));
        if (row.error) co_return fail(map_db_error(std::move(*row.error)));
      }
    }
    for (auto& item : found) {
      // What uses a trigger is not recorded: only its own dependencies.
      const bool trigger = item.entry.object.kind == ObjectKind::Trigger;
      // Objects are handled one at a time, with two queries each, or one for a trigger: 50 views
      // cost 100 queries after the list query, 50 triggers cost 50.
      auto dependencies = co_await load_pg_dependencies(engine, item.catalog, item.oid, !trigger);
      if (!dependencies) {
        const auto& object = item.entry.object;
        list.failed.push_back(ObjectFailure{ObjectRef{object.kind, object.schema, object.name, {}, std::nullopt},
                                            std::move(dependencies.error())});
        continue;
      }
      item.entry.dependencies = std::move(dependencies->dependencies);
      item.entry.dependents = std::move(dependencies->dependents);
      list.objects.push_back(std::move(item.entry));
    }
  }
  // A fixed list of the supported kinds, not of the kinds found: a database without any objects
  // gets it as well.
  list.capabilities = {"VIEW", "TRIGGER", "FUNCTION", "PROCEDURE", "SEQUENCE"};
  list.dependency_note = std::string(dependency_note);
  co_return list;
}

// The same texts that load_pg_objects runs, in the same order; a query added there has to be added
// here by hand. The views point at constants, so they stay valid for the whole run of the program.
std::vector<std::string_view> pg_object_list_statements() {
  return {views_sql, routines_sql, triggers_sql, sequences_sql};
}

base::Async<Result<ObjectList>> PgEngine::list_objects() { return load_pg_objects(*this); }

}  // namespace vesk::core
