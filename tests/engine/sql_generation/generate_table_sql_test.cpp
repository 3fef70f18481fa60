/*
 * Compares the SQL text generated for a table structure, byte for byte, across PostgreSQL, MySQL
 * and SQLite. Small builders make columns, indexes and a table named "app"."users". The sql() and
 * refusal() helpers then call generate_table_sql and expect success or an error. Much of the
 * output hangs on which columns form the row key and which columns the database fills in itself,
 * so the tests vary those two things and keep the rest fixed.
 */
#include "engine/sql_generation/generate_table_sql.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using core::EngineKind;

// Nullable unless told otherwise. That matters for the key search, since a unique index on a
// nullable column cannot serve as the key.
core::StructureColumn column(std::string name, std::string type, bool nullable = true) {
  core::StructureColumn c;
  c.name = std::move(name);
  c.declared = std::move(type);
  c.nullable = nullable;
  return c;
}

// The ordinal is the column's place within the primary key, counted from 1, and is independent of
// where the column stands in the table.
core::StructureColumn key_column(std::string name, std::uint16_t ordinal) {
  core::StructureColumn c = column(std::move(name), "integer", false);
  c.pk_ordinal = ordinal;
  return c;
}

core::TableIndex unique_on(std::vector<std::string> columns) {
  core::TableIndex index;
  index.name = "u";
  index.unique = true;
  // Each key gets the name twice, as its text and as the column it refers to. An expression key
  // has no column there. An empty list gives a unique index without any keys, which one test
  // relies on.
  for (auto& name : columns) index.keys.push_back(core::IndexKey{name, name, false, false});
  return index;
}

core::TableStructure table(std::vector<core::StructureColumn> columns, std::vector<core::TableIndex> indexes = {}) {
  core::TableStructure t;
  // Schema and table name are fixed here because the expected texts spell them out.
  t.schema = "app";
  t.name = "users";
  t.columns = std::move(columns);
  t.indexes = std::move(indexes);
  return t;
}

// id, name, email keyed on id.
core::TableStructure users() {
  return table({key_column("id", 1), column("name", "text"), column("email", "text")});
}

// The key is an identity column that the database always generates.
core::TableStructure generated_key() {
  core::StructureColumn id = key_column("id", 1);
  id.generated = true;
  id.identity = "ALWAYS";
  return table({id, column("name", "text")});
}

// On failure it records the error and returns an empty string, so the caller's comparison fails
// too without reading a missing value.
std::string sql(const core::TableStructure& t, EngineKind engine, std::string_view kind) {
  auto generated = generate_table_sql(t, engine, kind);
  EXPECT_TRUE(generated) << kind << ": " << (generated ? "" : generated.error().message);
  return generated ? *generated : std::string();
}

// Returns the message of an expected error. Each refusal that passes through here is also checked
// to be of kind Other and to carry no hint.
std::string refusal(const core::TableStructure& t, EngineKind engine, std::string_view kind) {
  auto generated = generate_table_sql(t, engine, kind);
  EXPECT_FALSE(generated) << kind << " gave " << (generated ? *generated : "");
  if (generated) return {};
  EXPECT_EQ(generated.error().kind, core::ErrorKind::Other);
  EXPECT_FALSE(generated.error().hint);
  return generated.error().message;
}

TEST(GenerateTableSqlTest, StatementsKeyedOnThePrimaryKeyNumberTheKeyFirst) {
  struct Case {
    EngineKind engine;
    std::string_view kind;
    std::string expected;
  };
  // MySQL quotes names with backticks, the other two with double quotes. In the update, id takes
  // :p1 although it comes last in the text, because the key is numbered before the written
  // columns. Merge has three shapes: PostgreSQL matches against SOURCE_TABLE and has no
  // parameters, while MySQL and SQLite insert parameters and resolve the conflict in their own
  // syntax.
  const std::vector<Case> cases = {
      {EngineKind::Postgres, "select", "SELECT \"id\", \"name\", \"email\"\nFROM \"app\".\"users\";"},
      {EngineKind::MySql, "insert", "INSERT INTO `app`.`users` (`id`, `name`, `email`)\nVALUES (:p1, :p2, :p3);"},
      {EngineKind::Postgres, "update",
       "UPDATE \"app\".\"users\"\nSET \"name\" = :p2, \"email\" = :p3\nWHERE \"id\" = :p1;"},
      {EngineKind::Sqlite, "delete", "DELETE FROM \"app\".\"users\"\nWHERE \"id\" = :p1;"},
      {EngineKind::Postgres, "merge",
       "MERGE INTO \"app\".\"users\" AS tgt\nUSING SOURCE_TABLE AS src\nON (tgt.\"id\" = src.\"id\")\n"
       "WHEN MATCHED THEN UPDATE SET \"name\" = src.\"name\", \"email\" = src.\"email\"\n"
       "WHEN NOT MATCHED THEN INSERT (\"id\", \"name\", \"email\")\nVALUES (src.\"id\", src.\"name\", src.\"email\");"},
      {EngineKind::MySql, "merge",
       "INSERT INTO `app`.`users` (`id`, `name`, `email`)\nVALUES (:p1, :p2, :p3)\n"
       "ON DUPLICATE KEY UPDATE `name` = VALUES(`name`), `email` = VALUES(`email`);"},
      {EngineKind::Sqlite, "merge",
       "INSERT INTO \"app\".\"users\" (\"id\", \"name\", \"email\")\nVALUES (:p1, :p2, :p3)\n"
       "ON CONFLICT (\"id\") DO UPDATE SET \"name\" = excluded.\"name\", \"email\" = excluded.\"email\";"},
  };
  for (const Case& c : cases) EXPECT_EQ(sql(users(), c.engine, c.kind), c.expected) << c.kind;
}

TEST(GenerateTableSqlTest, TheKeySearchTakesKeyOrderThenTheFirstUsableUniqueIndex) {
  // A composite primary key in key order, not column order.
  EXPECT_EQ(sql(table({key_column("b", 2), key_column("a", 1), column("v", "text")}), EngineKind::Postgres, "delete"),
            "DELETE FROM \"app\".\"users\"\nWHERE \"a\" = :p1 AND \"b\" = :p2;");

  // Its column is not nullable, so the predicate alone rules the index out: it is unique only over
  // the rows that satisfy code > 0.
  core::TableIndex partial = unique_on({"code"});
  partial.predicate = "code > 0";
  core::TableIndex expression = unique_on({});
  // Has key text but no column, so there is no column name to put in a WHERE clause.
  expression.keys.push_back(core::IndexKey{"lower(email)", std::nullopt, false, false});
  // Four unusable indexes stand before the usable one: partial, on an expression, on nullable
  // "nick", and on a column the table does not have. The search must step over each of them to
  // reach "login".
  const core::TableStructure passed_over =
      table({column("code", "int", false), column("email", "text", false), column("nick", "text", true),
             column("login", "text", false)},
            {partial, expression, unique_on({"nick"}), unique_on({"missing"}), unique_on({"login"})});
  EXPECT_EQ(sql(passed_over, EngineKind::Postgres, "delete"), "DELETE FROM \"app\".\"users\"\nWHERE \"login\" = :p1;");

  // Only a nullable unique column: no key at all.
  const core::TableStructure nullable = table({column("nick", "text", true), column("v", "text")}, {unique_on({"nick"})});
  // Without a key the delete is still generated, but its condition is false for each row, so
  // running it as it stands removes nothing. Merge has no such harmless form and is refused.
  EXPECT_EQ(sql(nullable, EngineKind::Sqlite, "delete"), "DELETE FROM \"app\".\"users\"\nWHERE 1 = 0;");
  EXPECT_EQ(refusal(nullable, EngineKind::Sqlite, "merge"), "MERGE requires a primary key or a non-null unique key");

  // A unique index without columns ends the search.
  const core::TableStructure empty_first =
      table({column("login", "text", false), column("v", "text")}, {unique_on({}), unique_on({"login"})});
  // Unlike the unusable indexes above, an index with no keys is not stepped over. "login" comes
  // after it and would qualify, yet the result is the same as for a table without a key.
  EXPECT_EQ(sql(empty_first, EngineKind::Postgres, "delete"), "DELETE FROM \"app\".\"users\"\nWHERE 1 = 0;");
}

TEST(GenerateTableSqlTest, GeneratedColumnsStayOutOfWhatIsWritten) {
  // PostgreSQL matches on an always-generated key and leaves it out of the
  // insert; the other engines cannot supply it.
  EXPECT_EQ(sql(generated_key(), EngineKind::Postgres, "merge"),
            "MERGE INTO \"app\".\"users\" AS tgt\nUSING SOURCE_TABLE AS src\nON (tgt.\"id\" = src.\"id\")\n"
            "WHEN MATCHED THEN UPDATE SET \"name\" = src.\"name\"\n"
            "WHEN NOT MATCHED THEN INSERT (\"name\")\nVALUES (src.\"name\");");
  EXPECT_EQ(refusal(generated_key(), EngineKind::MySql, "merge"), "MERGE cannot supply this table's generated key");
  EXPECT_EQ(refusal(generated_key(), EngineKind::Sqlite, "merge"), "MERGE cannot supply this table's generated key");

  // Only the expression is set here, not the generated flag. That is enough to keep the column out
  // of what is written.
  core::StructureColumn computed = column("total", "numeric");
  computed.generation_expression = "price * 2";
  core::StructureColumn serial = key_column("id", 1);
  // An identity given as BY DEFAULT also leaves the insert, although the database would accept a
  // value for it.
  serial.identity = "BY DEFAULT";
  const core::TableStructure only_generated = table({serial, computed});
  // With both columns left out there is no column list to write, and each engine has its own way
  // to insert a row made of defaults.
  EXPECT_EQ(sql(only_generated, EngineKind::Postgres, "insert"), "INSERT INTO \"app\".\"users\" DEFAULT VALUES;");
  EXPECT_EQ(sql(only_generated, EngineKind::MySql, "insert"), "INSERT INTO `app`.`users` () VALUES ();");
  // The key cannot be a SET target and the other column is computed, so there is nothing to
  // assign.
  EXPECT_EQ(refusal(only_generated, EngineKind::Postgres, "update"), "This table has no writable non-key columns");

  core::StructureColumn all_generated = column("x", "int");
  // The flag by itself has the same effect as a generation expression or an identity.
  all_generated.generated = true;
  EXPECT_EQ(refusal(table({key_column("id", 1), all_generated}), EngineKind::Postgres, "update"),
            "This table has no writable non-key columns");
  core::TableStructure only_key_generated = table({generated_key().columns[0]});
  // PostgreSQL can match on a generated key, but here the key is the only column, so the insert
  // branch would have nothing to write.
  EXPECT_EQ(refusal(only_key_generated, EngineKind::Postgres, "merge"), "MERGE cannot supply this table's generated key");
}

TEST(GenerateTableSqlTest, AKeyOnlyTableUpsertsWithoutChangingAnything) {
  const core::TableStructure key_only = table({key_column("id", 1)});
  EXPECT_EQ(sql(key_only, EngineKind::Sqlite, "merge"),
            "INSERT INTO \"app\".\"users\" (\"id\")\nVALUES (:p1)\nON CONFLICT (\"id\") DO NOTHING;");
  // MySQL's clause needs at least one assignment, so the key is set to the value it already has.
  // SQLite says DO NOTHING, and PostgreSQL simply omits the WHEN MATCHED branch.
  EXPECT_EQ(sql(key_only, EngineKind::MySql, "merge"),
            "INSERT INTO `app`.`users` (`id`)\nVALUES (:p1)\nON DUPLICATE KEY UPDATE `id` = VALUES(`id`);");
  EXPECT_EQ(sql(key_only, EngineKind::Postgres, "merge"),
            "MERGE INTO \"app\".\"users\" AS tgt\nUSING SOURCE_TABLE AS src\nON (tgt.\"id\" = src.\"id\")\n"
            "WHEN NOT MATCHED THEN INSERT (\"id\")\nVALUES (src.\"id\");");
  // An empty column list selects everything instead of producing a SELECT with no columns.
  EXPECT_EQ(sql(table({}), EngineKind::Sqlite, "select"), "SELECT *\nFROM \"app\".\"users\";");
}

TEST(GenerateTableSqlTest, DdlIsBuiltFromPartsOrTakenFromTheServer) {
  core::StructureColumn id = key_column("id", 1);
  id.identity = "BY DEFAULT";
  // Not nullable, with a collation and a default, to fix the order of the clauses: COLLATE, then
  // DEFAULT, then NOT NULL.
  core::StructureColumn name = column("name", "text", false);
  name.collation = "C";
  name.default_value = "'x'";
  core::StructureColumn twice = column("twice", "integer");
  twice.generation_expression = "id * 2";
  core::TableStructure t = table({id, name, twice});
  // The primary key reaches the DDL through this constraint, as a line inside CREATE TABLE.
  t.constraints.push_back(core::TableConstraint{"users_pkey", {"id"}, "PRIMARY KEY (id)", core::ConstraintKind::PrimaryKey});
  core::TableIndex primary = unique_on({"id"});
  // Has a full definition of its own, yet must not be printed: the constraint line already creates
  // this index.
  primary.primary = true;
  primary.definition = "CREATE UNIQUE INDEX users_pkey ON app.users (id)";
  core::TableIndex owned = unique_on({"name"});
  // Skipped because of this flag alone. No constraint in the structure carries its name, so it
  // does not appear in the expected text at all.
  owned.constraint_owned = true;
  owned.definition = "CREATE UNIQUE INDEX users_name_key ON app.users (name)";
  core::TableIndex plain;
  plain.name = "users_twice";
  // The surrounding spaces and both semicolons are removed before one semicolon is added, so the
  // statement ends in exactly one.
  plain.definition = "  CREATE INDEX users_twice ON app.users (twice);;  ";
  t.indexes = {primary, owned, plain};
  t.triggers.push_back(core::TableTrigger{"audit", "CREATE TRIGGER audit AFTER INSERT ON app.users EXECUTE FUNCTION f();"});

  EXPECT_EQ(sql(t, EngineKind::Postgres, "ddl"),
            "CREATE TABLE \"app\".\"users\" (\n"
            "    \"id\" integer GENERATED BY DEFAULT AS IDENTITY NOT NULL,\n"
            "    \"name\" text COLLATE \"C\" DEFAULT 'x' NOT NULL,\n"
            "    \"twice\" integer GENERATED ALWAYS AS (id * 2) STORED,\n"
            "    CONSTRAINT \"users_pkey\" PRIMARY KEY (id)\n"
            ");\n\n"
            "CREATE INDEX users_twice ON app.users (twice);\n\n"
            "CREATE TRIGGER audit AFTER INSERT ON app.users EXECUTE FUNCTION f();");

  // MySQL: the server's own definition, triggers kept, indexes left out.
  t.definition = "CREATE TABLE `users` (`id` int NOT NULL)";
  // The server's text replaces the built CREATE TABLE entirely, which is why the columns, the
  // constraint and the plain index from above are absent.
  EXPECT_EQ(sql(t, EngineKind::MySql, "ddl"),
            "CREATE TABLE `users` (`id` int NOT NULL);\n\n"
            "CREATE TRIGGER audit AFTER INSERT ON app.users EXECUTE FUNCTION f();");

  core::TableStructure view = table({column("id", "int")});
  view.is_view = true;
  // A view cannot be rebuilt from its columns, so without the server's definition there is nothing
  // to fall back on.
  EXPECT_EQ(refusal(view, EngineKind::Postgres, "ddl"), "The server did not return this object's definition");
  view.definition = "CREATE VIEW app.v AS SELECT 1";
  EXPECT_EQ(sql(view, EngineKind::Postgres, "ddl"), "CREATE VIEW app.v AS SELECT 1;");
}

TEST(GenerateTableSqlTest, KindTextsAreExact) {
  // The comparison ignores neither case nor spaces: "SELECT" and " select" are both refused.
  // "upsert" is unknown too, since that statement goes by the name "merge".
  for (std::string_view kind : {"SELECT", "Insert", "upsert", "", " select"}) {
    EXPECT_EQ(refusal(users(), EngineKind::Postgres, kind), "Unknown SQL generation option") << kind;
  }
}

}  // namespace
}  // namespace vesk::engine
