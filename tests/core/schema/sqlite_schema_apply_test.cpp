// The SQLite apply on a real file: a rebuild commits whole or not at all,
// reports its statements, refuses only foreign-key breakage it adds, and a
// second apply of the same plan finds the table changed. The engine's
// structure loads read the same file.

#include "core/schema/sqlite_schema_apply.h"

#include <gtest/gtest.h>

#include "core/schema/draft_errors.h"
#include "core/schema/table_draft_plan.h"
#include "schema_fake_engine.h"
#include "schema_fixtures.h"
#include "sqlite_scratch.h"

namespace vesk::core {
namespace {

using test::C;
using test::SchemaFakeEngine;
using test::spec;
using test::SqliteScratch;
using vesk::test::run;

class SqliteSchemaApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.exec("CREATE TABLE p (id INTEGER PRIMARY KEY)");
    db_.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, parent INT, price REAL)");
    db_.exec("CREATE INDEX t_parent ON t(parent)");
    db_.exec("CREATE TRIGGER t_touch AFTER UPDATE ON t BEGIN SELECT 1; END");
    db_.exec("INSERT INTO p VALUES (1)");
    db_.exec("INSERT INTO t VALUES (1, 1, 2.5), (2, 7, 3.5)");
    engine_.load = [this](const TableRef& table) -> Result<TableStructure> {
      if (db_.one("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = '" + table.name + "'") == "0") {
        return fail(table_not_found_error(table));
      }
      return db_.structure(table.name);
    };
  }

  SchemaChangePlan plan(SchemaChange change, std::string table = "t") {
    auto made = plan_table_draft(SqlDialect::Sqlite, TableRef{"main", table}, db_.structure(table), std::move(change), true);
    EXPECT_TRUE(made) << debug_string(made.error());
    return *made;
  }

  Result<ApplyOutcome> apply(const SchemaChangePlan& plan) {
    return run(apply_sqlite_schema_plan(engine_, db_.options(), plan));
  }

  SqliteScratch db_;
  SchemaFakeEngine engine_{EngineKind::Sqlite};
};

TEST_F(SqliteSchemaApplyTest, ARebuildReportsEveryStatementOnceAndOnlyOnce) {
  const auto change = plan({C::ChangeColumn{"price", spec("price", "NUMERIC", false, "0")}});
  ASSERT_EQ(change.statements.size(), 6u);  // four for the table, the index, the trigger
  auto outcome = apply(change);
  ASSERT_TRUE(outcome) << debug_string(outcome.error());
  EXPECT_EQ(*outcome, (ApplyOutcome{std::nullopt, 6, true}));
  EXPECT_EQ(db_.rows("SELECT id, parent, price FROM t ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"1", "1", "2.5"}, {"2", "7", "3.5"}}));
  // The pragmas were the dedicated connection's alone.
  EXPECT_EQ(db_.one("PRAGMA foreign_keys"), "1");
  EXPECT_EQ(db_.one("PRAGMA legacy_alter_table"), "0");

  auto again = apply(change);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::Conflict);
  EXPECT_EQ(again.error().message, "The table changed after this draft was reviewed");
}

TEST_F(SqliteSchemaApplyTest, AFailingStatementRollsEverythingBack) {
  auto broken = plan({C::DropColumn{"price"}});
  broken.statements = {"CREATE TABLE made_first (a)", "INSERT INTO nowhere VALUES (1)"};
  auto outcome = apply(broken);
  ASSERT_TRUE(outcome) << debug_string(outcome.error());
  ASSERT_TRUE(outcome->failure);
  EXPECT_EQ(outcome->completed_steps, 0u);
  EXPECT_TRUE(outcome->atomic);
  EXPECT_EQ(db_.one("SELECT count(*) FROM sqlite_schema WHERE name = 'made_first'"), "0");
}

TEST_F(SqliteSchemaApplyTest, OnlyBrokenReferencesTheChangeAddsAreRefused) {
  // Adding the key makes the row with parent 7 point at nothing.
  auto adds = apply(plan({C::ForeignKey{"fk", {"parent"}, TableRef{"main", "p"}, {"id"}, "CASCADE", "CASCADE"}}));
  ASSERT_TRUE(adds) << debug_string(adds.error());
  ASSERT_TRUE(adds->failure);
  EXPECT_EQ(*adds->failure, VeskError(ErrorKind::Other, "The change would leave invalid foreign-key references")
                                .with_detail("1 invalid reference(s). The complete change was rolled back."));
  EXPECT_EQ(adds->completed_steps, 0u);
  EXPECT_EQ(db_.one("SELECT count(*) FROM pragma_foreign_key_list('t')"), "0");

  // An orphan that was there before does not stop an unrelated rebuild.
  db_.exec("CREATE TABLE c (id INTEGER PRIMARY KEY, pid INT REFERENCES p(id), note TEXT)");
  db_.exec("PRAGMA foreign_keys = OFF");
  db_.exec("INSERT INTO c VALUES (1, 99, 'old orphan')");
  db_.exec("PRAGMA foreign_keys = ON");
  auto unrelated = apply(plan({C::ChangeColumn{"note", spec("note", "TEXT", false, "''")}}, "c"));
  ASSERT_TRUE(unrelated) << debug_string(unrelated.error());
  EXPECT_FALSE(unrelated->failure) << debug_string(*unrelated->failure);
  EXPECT_EQ(db_.one("SELECT count(*) FROM pragma_foreign_key_check"), "1");
}

// SQLite resolves the names in views and triggers only when a statement
// uses them: a rebuild without the column would leave each of these failing
// at its next use, the last one an INSERT without a column list.
TEST_F(SqliteSchemaApplyTest, ARebuildThatWouldBreakAViewOrTriggerIsRolledBackAndNamesIt) {
  db_.exec("CREATE TABLE w (id INTEGER PRIMARY KEY, a TEXT, gone TEXT, note TEXT)");
  db_.exec("CREATE TABLE other (x)");
  db_.exec("INSERT INTO w VALUES (1, 'a', 'g', 'n')");
  struct Case {
    const char* create;
    const char* drop;
    const char* named;
  };
  const Case cases[] = {
      {"CREATE VIEW v_gone AS SELECT id, gone FROM w", "DROP VIEW v_gone", "view v_gone"},
      {"CREATE TRIGGER other_ai AFTER INSERT ON other BEGIN UPDATE w SET gone = new.x; END", "DROP TRIGGER other_ai",
       "trigger other_ai"},
      {"CREATE TRIGGER other_ad AFTER DELETE ON other BEGIN INSERT INTO w VALUES (NULL, 'a', 'g', 'n'); END",
       "DROP TRIGGER other_ad", "trigger other_ad"},
      {"CREATE TRIGGER w_au AFTER UPDATE OF note ON w BEGIN SELECT new.gone; END", "DROP TRIGGER w_au",
       "trigger w_au"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    db_.exec(c.create);
    // A trigger of the same table and event that the change does not break
    // is not named.
    db_.exec("CREATE TRIGGER other_au AFTER INSERT ON other BEGIN SELECT 1; END");
    auto outcome = apply(plan({C::DropColumn{"gone"}}, "w"));
    ASSERT_TRUE(outcome) << debug_string(outcome.error());
    ASSERT_TRUE(outcome->failure);
    EXPECT_EQ(outcome->failure->message, std::string("Other objects use what this change removes: ") + c.named);
    EXPECT_EQ(outcome->completed_steps, 0u);
    EXPECT_EQ(db_.one("SELECT gone FROM w"), "g");
    db_.exec(c.drop);
    db_.exec("DROP TRIGGER other_au");
  }

  // What was broken before is the owner's and does not stop the change.
  db_.exec("CREATE VIEW v_old AS SELECT missing FROM w");
  auto outcome = apply(plan({C::DropColumn{"gone"}}, "w"));
  ASSERT_TRUE(outcome) << debug_string(outcome.error());
  EXPECT_FALSE(outcome->failure) << debug_string(*outcome->failure);
  EXPECT_EQ(db_.one("SELECT count(*) FROM pragma_table_info('w') WHERE name = 'gone'"), "0");
}

// The rowids of a rebuilt table are its rows' names for everything that
// keeps them; they survive, whatever the table calls its columns.
TEST_F(SqliteSchemaApplyTest, ARebuildKeepsEveryRowid) {
  struct Case {
    const char* create;
    const char* rowid;  // how the test reads the rowid
  };
  const Case cases[] = {
      {"CREATE TABLE r (a TEXT, b TEXT, note TEXT)", "rowid"},
      {"CREATE TABLE r (rowid TEXT, b TEXT, note TEXT)", "_rowid_"},
      {"CREATE TABLE r (a INTEGER PRIMARY KEY, b TEXT, note TEXT)", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.create);
    db_.exec(c.create);
    db_.exec(std::string("INSERT INTO r (") + c.rowid + ", b, note) VALUES (2, 'r2', 'x'), (4, 'r4', 'y'), (5, 'r5', 'z')");
    auto outcome = apply(plan({C::ChangeColumn{"note", spec("note", "INTEGER", true)}}, "r"));
    ASSERT_TRUE(outcome) << debug_string(outcome.error());
    EXPECT_FALSE(outcome->failure) << debug_string(*outcome->failure);
    EXPECT_EQ(db_.rows(std::string("SELECT ") + c.rowid + ", b FROM r ORDER BY 1"),
              (std::vector<std::vector<std::string>>{{"2", "r2"}, {"4", "r4"}, {"5", "r5"}}));
    db_.exec("DROP TABLE r");
  }

  db_.exec("CREATE TABLE k (a TEXT PRIMARY KEY, note TEXT) WITHOUT ROWID");
  db_.exec("INSERT INTO k VALUES ('x', '1')");
  auto outcome = apply(plan({C::ChangeColumn{"note", spec("note", "INTEGER", true)}}, "k"));
  ASSERT_TRUE(outcome) << debug_string(outcome.error());
  EXPECT_FALSE(outcome->failure) << debug_string(*outcome->failure);
  EXPECT_EQ(db_.one("SELECT typeof(note) FROM k"), "integer");
}

// A comment inside the column list ends where the lexer ends it: at the
// line's end. The rebuilt table keeps the comments, and a failure speaks of
// the owner's table, never of the rebuild's own.
TEST_F(SqliteSchemaApplyTest, CommentsInTheColumnListSurviveARebuild) {
  db_.exec(
      "CREATE TABLE cm (id INTEGER PRIMARY KEY, a TEXT -- about a\n, b TEXT, g INTEGER GENERATED ALWAYS AS (id * 2) "
      "-- gen\n, c TEXT -- about c\n)");
  db_.exec("INSERT INTO cm (id, a, b) VALUES (1, '7', 'bee')");
  for (const char* column : {"a", "c"}) {
    SCOPED_TRACE(column);
    auto outcome = apply(plan({C::ChangeColumn{column, spec(column, "INTEGER", true)}}, "cm"));
    ASSERT_TRUE(outcome) << debug_string(outcome.error());
    EXPECT_FALSE(outcome->failure) << debug_string(*outcome->failure);
  }
  EXPECT_EQ(db_.rows("SELECT id, a, b, g FROM cm"), (std::vector<std::vector<std::string>>{{"1", "7", "bee", "2"}}));
  const std::string stored = db_.one("SELECT sql FROM sqlite_schema WHERE name = 'cm'");
  for (const char* comment : {"-- about a", "-- gen", "-- about c"}) EXPECT_NE(stored.find(comment), std::string::npos) << stored;

  auto refused = apply(plan({C::ChangeColumn{"c", spec("c", "INTEGER", false)}}, "cm"));
  ASSERT_TRUE(refused) << debug_string(refused.error());
  ASSERT_TRUE(refused->failure);
  EXPECT_EQ(debug_string(*refused->failure).find("__vesk_rebuild"), std::string::npos) << debug_string(*refused->failure);
}

TEST_F(SqliteSchemaApplyTest, PlansWithoutARebuildTakeTheScriptRun) {
  SchemaChangePlan add = plan({C::AddColumn{spec("note", "TEXT")}});
  ASSERT_FALSE(add.rebuild);
  auto outcome = apply(add);
  ASSERT_TRUE(outcome) << debug_string(outcome.error());
  EXPECT_EQ(*outcome, (ApplyOutcome{std::nullopt, 1, true}));
  ASSERT_EQ(engine_.runs.size(), 1u);
  EXPECT_EQ(engine_.runs[0].statements.front().text, "BEGIN");
  EXPECT_EQ(engine_.runs[0].statements.back().text, "COMMIT");
}

TEST_F(SqliteSchemaApplyTest, RefusalsComeBeforeAnythingRuns) {
  const auto change = plan({C::DropColumn{"price"}});
  SchemaFakeEngine read_only(EngineKind::Sqlite, true);
  auto refused = run(apply_sqlite_schema_plan(read_only, db_.options(), change));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), read_only_error());
  EXPECT_EQ(read_only.structure_loads, 0);

  auto other = change;
  other.engine = EngineKind::Postgres;
  auto foreign = apply(other);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, "This draft belongs to another database engine");
  EXPECT_EQ(db_.one("SELECT count(*) FROM pragma_table_info('t') WHERE name = 'price'"), "1");
}

}  // namespace
}  // namespace vesk::core
