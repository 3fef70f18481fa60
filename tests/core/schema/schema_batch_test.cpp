// Batches of column and key changes: each checked against the table as the
// earlier ones leave it, the plans joined, and on SQLite one rebuild for the
// whole batch, run on a scratch file.

#include "core/schema/schema_batch.h"

#include <gtest/gtest.h>

#include "core/schema/draft_errors.h"
#include "core/schema/sqlite_schema_apply.h"
#include "schema_fixtures.h"
#include "sqlite_scratch.h"

namespace vesk::core {
namespace {

using test::C;
using test::column;
using test::spec;
using test::SqliteScratch;
using vesk::test::run;

// The dialect decides how column names compare. With column a in the table, adding A is refused
// under MY and LITE but planned under PG.
constexpr auto PG = SqlDialect::Postgres;
constexpr auto MY = SqlDialect::MySql;
constexpr auto LITE = SqlDialect::Sqlite;

// The column list and the definition text must agree, because a SQLite rebuild edits the stored
// CREATE TABLE text and looks the columns up in it. The schema is main for SQLite, whose primary
// database has that name.
TableStructure abc_table(SqlDialect dialect) {
  TableStructure t;
  t.schema = dialect == LITE ? "main" : "s";
  t.name = "t";
  t.columns = {column("a", "int"), column("b", "int"), column("c", "int")};
  t.definition = "CREATE TABLE t (a int, b int, c int)";
  return t;
}

// The target reference is built from the table's own schema and name, so a case cannot plan
// against one table and address another.
Result<SchemaChangePlan> batch(SqlDialect dialect, const TableStructure& table, std::vector<SchemaChange> changes) {
  return plan_schema_batch(dialect, TableRef{table.schema, table.name}, table, changes);
}

// A rebuild's temporary table name is random, so the expected texts can only be compared once that
// name is written as R. A plan without a rebuild comes back unchanged.
std::vector<std::string> with_r(const SchemaChangePlan& plan) {
  std::vector<std::string> out;
  for (auto text : plan.statements) {
    if (plan.rebuild) {
      // The search starts again from the front after each replacement and ends because R no longer
      // contains the name looked for.
      for (auto at = text.find(*plan.rebuild); at != std::string::npos; at = text.find(*plan.rebuild)) {
        text.replace(at, plan.rebuild->size(), "R");
      }
    }
    out.push_back(text);
  }
  return out;
}

TEST(PlanSchemaBatch, ChecksEachChangeAgainstTheTableSoFar) {
  struct Case {
    SqlDialect dialect;
    std::vector<SchemaChange> changes;
    std::string message;
  };
  // Later changes see the effect of earlier ones. After DropColumn a, changing a gets a message of
  // its own instead of the one for an unknown column. Dropping a and b passes, and only the third
  // drop is refused, since it would leave no column. In the last case the new key u is accepted
  // and the batch stops at v, which neither the table nor the batch has.
  const Case cases[] = {
      {PG, {}, "There are no changes to plan"},
      {MY, {{C::AddColumn{spec("A", "int")}}}, "Two columns would be called A"},
      {LITE, {{C::AddColumn{spec("A", "int")}}}, "Two columns would be called A"},
      {PG, {{C::DropColumn{"a"}}, {C::ChangeColumn{"a", spec("a", "text")}}},
       "Column a is dropped in this change, so it cannot also be changed"},
      {PG, {{C::RenameColumn{"x", "y"}}}, "There is no column called x"},
      {PG, {{C::RenameColumn{"a", "a"}}}, "a already has this name"},
      {MY, {{C::RenameColumn{"a", "B"}}}, "A column called B already exists"},
      {PG, {{C::DropColumn{"a"}}, {C::DropColumn{"b"}}, {C::DropColumn{"c"}}},
       "A table needs at least one column. Keep one, or drop the table instead"},
      // The change's own checks come first.
      {PG, {{C::CreateIndex{"i", {"x"}, false}}}, "Choose existing, distinct columns: x"},
      {PG, {{C::CreateIndex{"i", {"a"}, false}}},
       "Indexes, foreign keys, checks and the table itself are changed on their own, not together with columns"},
      {MY, {{C::DropTable{}}},
       "Indexes, foreign keys, checks and the table itself are changed on their own, not together with columns"},
      {PG, {{C::UniqueKey{"u", {"a"}}}, {C::DropConstraint{"v"}}}, "Choose an existing constraint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto plan = batch(c.dialect, abc_table(c.dialect), c.changes);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), draft_error(c.message));
  }
}

// The PostgreSQL batch goes from a, b, c to a, b, c, A, then to x, b, c, A, and ends with x alone,
// the one column a table must keep. The type change therefore has to name x, and the last drop
// removes the column that the first change added.
TEST(PlanSchemaBatch, JoinsThePlansInOrder) {
  // Names differ by case only on PostgreSQL's exact rule.
  auto pg = batch(PG, abc_table(PG),
                  {{C::AddColumn{spec("A", "int")}}, {C::RenameColumn{"a", "x"}},
                   {C::ChangeColumn{"x", spec("x", "bigint")}}, {C::DropColumn{"b"}}, {C::DropColumn{"c"}},
                   {C::DropColumn{"A"}}});
  ASSERT_TRUE(pg) << debug_string(pg.error());
  EXPECT_EQ(pg->statements, (std::vector<std::string>{
                                "ALTER TABLE \"s\".\"t\" ADD COLUMN \"A\" int",
                                "ALTER TABLE \"s\".\"t\" RENAME COLUMN \"a\" TO \"x\"",
                                "ALTER TABLE \"s\".\"t\" ALTER COLUMN \"x\" TYPE bigint USING \"x\"::bigint",
                                "ALTER TABLE \"s\".\"t\" DROP COLUMN \"b\"", "ALTER TABLE \"s\".\"t\" DROP COLUMN \"c\"",
                                "ALTER TABLE \"s\".\"t\" DROP COLUMN \"A\""}));
  EXPECT_TRUE(pg->destructive);
  // The plan keeps the table as it was before the batch, not as the batch leaves it, because
  // applying compares this copy with the live table and refuses when they differ.
  EXPECT_EQ(pg->reviewed_structure, abc_table(PG));

  // Renaming a to A is allowed although MySQL ignores case here, since the only column that
  // matches is the renamed one itself. The primary key then names A and d, which exist only
  // through the earlier changes.
  auto my = batch(MY, abc_table(MY),
                  {{C::RenameColumn{"a", "A"}}, {C::AddColumn{spec("d", "int")}}, {C::DropColumn{"b"}},
                   {C::PrimaryKey{"PRIMARY", {"A", "d"}}}});
  ASSERT_TRUE(my) << debug_string(my.error());
  // Four changes are joined, yet each warning is expected once. The destructive one comes from
  // dropping b.
  EXPECT_EQ(my->warnings, (std::vector<std::string>{mysql_implicit_commit_warning, destructive_change_warning}));
  EXPECT_EQ(my->statements.back(), "ALTER TABLE `s`.`t` ADD CONSTRAINT `PRIMARY` PRIMARY KEY (`A`, `d`)");
  EXPECT_FALSE(my->rebuild);
}

// SQLite can add and rename columns in place with ALTER TABLE, so a batch of only these needs no
// copy of the table.
TEST(PlanSchemaBatch, SqliteAddsAndRenamesWithoutARebuild) {
  auto plan = batch(LITE, abc_table(LITE), {{C::AddColumn{spec("d", "text")}}, {C::RenameColumn{"a", "x"}}});
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->rebuild);
  EXPECT_EQ(plan->statements, (std::vector<std::string>{"ALTER TABLE \"main\".\"t\" ADD COLUMN \"d\" text",
                                                        "ALTER TABLE \"main\".\"t\" RENAME COLUMN \"a\" TO \"x\""}));
}

// One rebuild for the whole batch, written as expected and run on a real table.
TEST(PlanSchemaBatch, SqliteRebuildsOnceForTheBatch) {
  // In the expected columns, pk is the place within the primary key counted from 1, and 0 for a
  // column outside it.
  struct Case {
    const char* label;
    std::vector<SchemaChange> changes;
    std::vector<std::string> statements;  // with the temporary table as R
    std::vector<std::vector<std::string>> columns;  // name, type, pk after the run
  };
  // In the first case the old a becomes b2 while a new a arrives. Both would be called a during
  // the copy, so the new column first gets a temporary name, and the renames follow in this order:
  // a to b2, which frees the name, then the temporary name to a. The copy lists only the old
  // columns, so the new one takes its default. In the second case d comes first in the key, hence
  // pk 1 for d and 2 for a. In the third, key u disappears together with its column c.
  const Case cases[] = {
      {"rename, add the old name, change",
       {{C::RenameColumn{"a", "b2"}}, {C::AddColumn{spec("a", "text", true, "'n'")}},
        {C::ChangeColumn{"c", spec("c", "real", false, "0")}}},
       {"CREATE TABLE \"main\".\"R\" (\n  a int,\n  b int,\n  \"c\" real NOT NULL DEFAULT 0,\n  \"__vesk_new_3\" "
        "text DEFAULT 'n',\n  CONSTRAINT k UNIQUE (b)\n) ",
        "INSERT INTO \"main\".\"R\" (rowid, \"a\", \"b\", \"c\") SELECT rowid, \"a\", \"b\", \"c\" FROM \"main\".\"t\"",
        "DROP TABLE \"main\".\"t\"", "ALTER TABLE \"main\".\"R\" RENAME TO \"t\"",
        "ALTER TABLE \"main\".\"t\" RENAME COLUMN \"a\" TO \"b2\"",
        "ALTER TABLE \"main\".\"t\" RENAME COLUMN \"__vesk_new_3\" TO \"a\""},
       {{"b2", "int", "0"}, {"b", "int", "0"}, {"c", "real", "0"}, {"a", "text", "0"}}},
      {"add a column and a key on it",
       {{C::AddColumn{spec("d", "int")}}, {C::PrimaryKey{"pk", {"d", "a"}}}},
       {"CREATE TABLE \"main\".\"R\" (\n  a int,\n  b int,\n  c int,\n  \"d\" int,\n  CONSTRAINT k UNIQUE (b),\n  "
        "CONSTRAINT \"pk\" PRIMARY KEY (\"d\", \"a\")\n) ",
        "INSERT INTO \"main\".\"R\" (rowid, \"a\", \"b\", \"c\") SELECT rowid, \"a\", \"b\", \"c\" FROM \"main\".\"t\"",
        "DROP TABLE \"main\".\"t\"", "ALTER TABLE \"main\".\"R\" RENAME TO \"t\""},
       {{"a", "int", "2"}, {"b", "int", "0"}, {"c", "int", "0"}, {"d", "int", "1"}}},
      {"a key whose column is dropped later",
       {{C::UniqueKey{"u", {"c"}}}, {C::DropColumn{"c"}}, {C::DropConstraint{"k"}}},
       {"CREATE TABLE \"main\".\"R\" (\n  a int,\n  b int\n) ",
        "INSERT INTO \"main\".\"R\" (rowid, \"a\", \"b\") SELECT rowid, \"a\", \"b\" FROM \"main\".\"t\"",
        "DROP TABLE \"main\".\"t\"", "ALTER TABLE \"main\".\"R\" RENAME TO \"t\""},
       {{"a", "int", "0"}, {"b", "int", "0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SqliteScratch db;
    db.exec("CREATE TABLE t (a int, b int, c int, CONSTRAINT k UNIQUE (b))");
    db.exec("INSERT INTO t VALUES (1, 2, 3), (4, 5, 6)");
    auto structure = db.structure("t");
    // The name k must match the clause in the CREATE TABLE text above, as that is how
    // DropConstraint finds what to remove.
    structure.constraints = {TableConstraint{"k", {"b"}, "UNIQUE (b)", ConstraintKind::Unique}};
    auto plan = batch(LITE, structure, c.changes);
    ASSERT_TRUE(plan) << debug_string(plan.error());
    ASSERT_TRUE(plan->rebuild);
    EXPECT_EQ(with_r(*plan), c.statements);

    // The rebuild gets its own connection, closed before the results are read back.
    auto connection = run(SqliteConnection::open(db.options()));
    ASSERT_TRUE(connection);
    const auto outcome = run(run_sqlite_rebuild(*connection, *plan));
    connection->close();
    ASSERT_FALSE(outcome.failure) << debug_string(*outcome.failure);
    // Ordering by cid makes this a check of the column order too, and lower() keeps the letter
    // case of the type out of the comparison.
    EXPECT_EQ(db.rows("SELECT name, lower(type), pk FROM pragma_table_info('t') ORDER BY cid"), c.columns);
    // Both rows must survive, also under the new key on d and a, where d is NULL in each: SQLite
    // accepts NULL in such a key.
    EXPECT_EQ(db.one("SELECT count(*) FROM t"), "2");
  }
}

}  // namespace
}  // namespace vesk::core
