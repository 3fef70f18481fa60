// What the PostgreSQL catalog adds to a review of table designer changes:
// the objects that go with a dropped column, and where a type change needs
// no explicit cast.

#include <algorithm>

#include "core/dialect/quoting.h"
#include "core/engines/postgres/pg_engine.h"

namespace vesk::core {

namespace {

// Every object that depends on the column automatically (an index or a
// constraint that uses it, a sequence it owns, a generated column that
// reads it) goes with it; anything else that depends on it refuses the
// drop. The column's own default is part of it, not a dependent object.
constexpr std::string_view dependents_sql =
    "SELECT DISTINCT pg_describe_object(d.classid, d.objid, d.objsubid) AS what FROM pg_depend d JOIN pg_class c ON "
    "c.oid = d.refobjid JOIN pg_namespace n ON n.oid = c.relnamespace JOIN pg_attribute a ON a.attrelid = c.oid AND "
    "a.attnum = d.refobjsubid WHERE d.refclassid = 'pg_class'::regclass AND d.deptype = 'a' AND d.classid <> "
    "'pg_attrdef'::regclass AND n.nspname = $1 AND c.relname = $2 AND a.attname = $3 ORDER BY 1";

// Whether a value of type $1 goes into a column of type $2 without an
// explicit cast: the same type under another length or precision, a cast
// marked for assignment, or a string target, which takes any value through
// its text. Domains are read as their base types.
constexpr std::string_view assignment_sql =
    "SELECT (s.base = t.base OR t.category = 'S' OR EXISTS (SELECT 1 FROM pg_cast k WHERE k.castsource = s.base AND "
    "k.casttarget = t.base AND k.castcontext IN ('a', 'i')))::text FROM (SELECT COALESCE(NULLIF(typbasetype, 0), oid) "
    "AS base FROM pg_type WHERE oid = $1::regtype) s, (SELECT b.oid AS base, b.typcategory::text AS category FROM "
    "pg_type y JOIN pg_type b ON b.oid = COALESCE(NULLIF(y.typbasetype, 0), y.oid) WHERE y.oid = $2::regtype) t";

}  // namespace

base::Async<Result<ColumnDependents>> PgEngine::column_dependents(const TableStructure& structure,
                                                                  std::vector<std::string> columns) {
  ColumnDependents out;
  for (const std::string& column : columns) {
    std::vector<std::string> params{structure.schema, structure.name, column};
    auto rows = co_await query_rows(std::string(dependents_sql), std::move(params));
    if (!rows) co_return fail(std::move(rows.error()));
    for (const auto& row : *rows) {
      if (row.empty() || !row.front()) continue;
      const std::string& what = *row.front();
      if (std::find(out.dropped.begin(), out.dropped.end(), what) == out.dropped.end()) out.dropped.push_back(what);
    }
  }
  co_return out;
}

// An explicit cast cuts what does not fit (a text cast to varchar(3) keeps
// three characters), where the cast of an assignment refuses it: the plan
// keeps its USING only where PostgreSQL has no assignment cast.
base::Async<Result<SchemaChangePlan>> PgEngine::finish_review(Result<SchemaChangePlan> plan,
                                                              std::vector<SchemaChange> changes) {
  auto reviewed = co_await SchemaEngine::finish_review(std::move(plan), changes);
  if (!reviewed || !reviewed->reviewed_structure) co_return reviewed;
  const TableStructure& structure = *reviewed->reviewed_structure;
  const std::string table = quote_qualified(SqlDialect::Postgres, reviewed->table);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const auto* change = changes[i].as<SchemaChange::ChangeColumn>();
    if (!change) continue;
    const auto loaded = loaded_column_at(structure, changes, i);
    if (!loaded) continue;
    const auto column = std::find_if(structure.columns.begin(), structure.columns.end(),
                                     [&](const StructureColumn& c) { return c.name == *loaded; });
    if (column == structure.columns.end()) continue;
    const std::string name = quote_ident(SqlDialect::Postgres, change->original);
    const std::string& type = change->spec.type_name;
    const std::string without_cast = "ALTER TABLE " + table + " ALTER COLUMN " + name + " TYPE " + type;
    const auto statement = std::find(reviewed->statements.begin(), reviewed->statements.end(),
                                     without_cast + " USING " + name + "::" + type);
    if (statement == reviewed->statements.end()) continue;
    std::vector<std::string> params{column->declared, type};
    auto assigns = co_await query_rows(std::string(assignment_sql), std::move(params));
    // A type the catalog cannot read keeps the cast; the server judges it.
    if (assigns && !assigns->empty() && !assigns->front().empty() && assigns->front().front() == "true") {
      *statement = without_cast;
    }
  }
  co_return reviewed;
}

}  // namespace vesk::core
