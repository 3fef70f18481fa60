// One generated statement list per change kind run on the real servers: the
// DDL each engine is given must be DDL that engine accepts.

#include <gtest/gtest.h>

#include <random>

#include "core/driver/mysql_connection.h"
#include "core/driver/pg_connection.h"
#include "core/schema/table_draft_plan.h"
#include "schema_fixtures.h"
#include "support/driver_test_support.h"

namespace vesk::core {
namespace {

using test::C;
using test::shop_table;
using test::spec;
using vesk::test::run;

// Tests of one binary may run at once: each works in a schema of its own.
std::string unique_name(const char* prefix) {
  // The remainder is below 1000000000, so at most nine digits follow the prefix. With a lowercase
  // prefix the result is a plain identifier, which lets the tests put it into SQL without quotes.
  // Two equal names are unlikely, not impossible.
  std::random_device random;
  return std::string(prefix) + std::to_string(random() % 1000000000u);
}

// The changes are written against shop_table and do not build on each other: price is changed in
// one and dropped in another, so the caller must restore the table between them. The schema is
// needed for the foreign key, whose target p lives beside t. The three DropConstraint entries
// cover a unique key, a check and the primary key.
std::vector<SchemaChange> every_kind(const std::string& schema) {
  return {
      {C::AddColumn{spec("email", "varchar(80)", false, "''")}},
      {C::ChangeColumn{"price", spec("price", "decimal(12,2)", false, "1")}},
      {C::RenameColumn{"name", "title"}},
      {C::DropColumn{"price"}},
      {C::RenameTable{"renamed"}},
      {C::DropTable{}},
      {C::CreateIndex{"t_new_idx", {"name", "id"}, true}},
      {C::DropIndex{"t_name_idx"}},
      {C::UniqueKey{"t_pair", {"id", "name"}}},
      {C::ForeignKey{"t_fk", {"id"}, TableRef{schema, "p"}, {"pid"}, "CASCADE", "RESTRICT"}},
      {C::Check{"t_positive", "price > -1"}},
      {C::DropConstraint{"t_name_key"}},
      {C::DropConstraint{"t_price_check"}},
      {C::DropConstraint{"t_pkey"}},
      {C::CreateTable{{spec("id", "bigint", false), spec("note", "text", true, "'x'")}, {"id"}}},
  };
}

// Runs one text on the connection; a failure fails the test, naming the text.
template <class Connection>
auto executor(Connection& connection) {
  // The lambda holds the connection by reference and must not outlive it. It uses EXPECT because
  // the ASSERT macros return without a value, while callers need the bool to stop after a failure.
  return [&connection](const std::string& sql) {
    auto done = run(connection.execute(sql));
    EXPECT_TRUE(done) << sql << "\n" << (done ? "" : done.error().display);
    return done.has_value();
  };
}

// The names must stand in the order of the alternatives in change.value, with one entry for each,
// because the index of the held alternative picks the text.
std::string label(const SchemaChange& change) {
  static const char* names[] = {"AddColumn", "ChangeColumn", "RenameColumn", "DropColumn", "RenameTable",
                                "DropTable", "CreateTable",  "CreateIndex",  "DropIndex",  "PrimaryKey",
                                "UniqueKey", "ForeignKey",   "Check",        "DropConstraint"};
  return names[change.value.index()];
}

TEST(SchemaDdlLive, PostgreSqlAcceptsEveryKind) {
  VESK_REQUIRE_POSTGRES(pg);
  auto connection = run(PgConnection::connect(vesk::test::pg_options(pg)));
  ASSERT_TRUE(connection) << connection.error().display;
  const std::string schema = unique_name("vesk_ddl_");
  const auto exec = executor(*connection);
  exec("CREATE SCHEMA " + schema);
  exec("SET search_path TO " + schema);
  exec("CREATE TABLE p (pid integer PRIMARY KEY)");
  // The constraints are named explicitly so that they match shop_table. Otherwise a DropConstraint
  // for t_price_check could miss the server's own name for it.
  exec("CREATE TABLE t (id integer CONSTRAINT t_pkey PRIMARY KEY, name text CONSTRAINT t_name_key UNIQUE, "
       "price numeric DEFAULT 0 CONSTRAINT t_price_check CHECK (price >= 0))");
  exec("CREATE INDEX t_name_idx ON t (name)");

  for (const auto& change : every_kind(schema)) {
    SCOPED_TRACE(label(change));
    // A CreateTable is planned for a name not yet taken and without a structure. The other kinds
    // work on t as shop_table describes it.
    const bool create = change.is<C::CreateTable>();
    std::optional<TableStructure> structure;
    if (!create) structure = shop_table(schema);
    auto plan = plan_table_draft(SqlDialect::Postgres, TableRef{schema, create ? "fresh" : "t"}, structure, change, true);
    ASSERT_TRUE(plan) << debug_string(plan.error());
    // PostgreSQL DDL is transactional, so rolling back gives the next change the original table,
    // even after DropTable.
    exec("BEGIN");
    for (const auto& statement : plan->statements) {
      // After one error PostgreSQL rejects everything until the transaction ends, so going on
      // would only add failures that hide the first.
      if (!exec(statement)) break;
    }
    exec("ROLLBACK");
  }
  exec("DROP SCHEMA " + schema + " CASCADE");
}

TEST(SchemaDdlLive, MariaDbAcceptsEveryKind) {
  VESK_REQUIRE_MYSQL(my);
  auto connection = run(MySqlConnection::connect(vesk::test::mysql_options(my)));
  ASSERT_TRUE(connection) << connection.error().display;
  const std::string schema = unique_name("vesk_ddl_");
  const auto exec = executor(*connection);
  // DDL commits on its own here: every change gets the table afresh.
  const auto fresh_tables = [&] {
    exec("DROP DATABASE IF EXISTS " + schema);
    exec("CREATE DATABASE " + schema);
    // InnoDB is named for both tables because the foreign key from t to p needs an engine that
    // supports it.
    exec("CREATE TABLE " + schema + ".p (pid int PRIMARY KEY) ENGINE=InnoDB");
    // The C++ escapes leave two backslashes in the SQL text, which the server reads as one, and
    // the doubled quote becomes a single one. The stored comment is the same text that the
    // structure gets below. The primary key has no name of its own, since the server calls it
    // PRIMARY, so dropping t_pkey has to work without that name.
    exec("CREATE TABLE " + schema +
         ".t (id int NOT NULL, name varchar(40), price decimal(10,2) DEFAULT 0 COMMENT 'it''s \\\\ here', "
         "PRIMARY KEY (id), CONSTRAINT t_name_key UNIQUE (name), CONSTRAINT t_price_check CHECK (price >= 0)) "
         "ENGINE=InnoDB");
    exec("CREATE INDEX t_name_idx ON " + schema + ".t (name)");
  };
  for (const auto& change : every_kind(schema)) {
    SCOPED_TRACE(label(change));
    fresh_tables();
    const bool create = change.is<C::CreateTable>();
    std::optional<TableStructure> structure;
    if (!create) {
      structure = shop_table(schema);
      // Column 2 is price, the one ChangeColumn rewrites. MySQL drops a column comment that the
      // new definition does not repeat, so the plan has to write it out again.
      structure->columns[2].comment = "it's \\ here";
    }
    auto plan = plan_table_draft(SqlDialect::MySql, TableRef{schema, create ? "fresh" : "t"}, structure, change, true);
    ASSERT_TRUE(plan) << debug_string(plan.error());
    for (const auto& statement : plan->statements) {
      // The statements before the refused one stay in effect, and the next round's fresh_tables
      // clears them away.
      if (!exec(statement)) break;
    }
    if (change.is<C::RenameTable>()) {
      // Still in its own database, whatever the connection's default is.
      auto rows = run(connection->query_params(
          "SELECT count(*) FROM information_schema.tables WHERE table_schema = ? AND table_name = 'renamed'",
          {schema}));
      ASSERT_TRUE(rows);
      EXPECT_EQ(rows->rows.at(0).at(0), "1");
    }
    if (change.is<C::ChangeColumn>()) {
      // The comment came back unchanged through the doubled escapes.
      auto rows = run(connection->query_params(
          "SELECT column_comment FROM information_schema.columns WHERE table_schema = ? AND table_name = 't' AND "
          "column_name = 'price'",
          {schema}));
      ASSERT_TRUE(rows);
      ASSERT_EQ(rows->rows.size(), 1u);
      EXPECT_EQ(rows->rows[0][0], "it's \\ here");
    }
  }
  // The last round leaves its database behind, as fresh_tables only drops it at the start of a
  // round.
  exec("DROP DATABASE IF EXISTS " + schema);
}

}  // namespace
}  // namespace vesk::core
