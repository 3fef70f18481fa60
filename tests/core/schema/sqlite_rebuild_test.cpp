// The SQLite table rebuild: the edited CREATE TABLE text, the statement list
// with its sequence carry-over, finding and removing a constraint's clause,
// and every generated list run on a scratch file.

#include "core/schema/sqlite_rebuild.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/schema/draft_errors.h"
#include "core/schema/schema_batch.h"
#include "core/schema/sqlite_schema_apply.h"
#include "core/schema/table_draft_plan.h"
#include "schema_fixtures.h"
#include "sqlite_scratch.h"

namespace vesk::core {
namespace {

using test::C;
using test::spec;
using test::SqliteScratch;
using vesk::test::run;

// The statements with the plan's random temporary name written as R.
std::vector<std::string> with_r(const SchemaChangePlan& plan) {
  std::vector<std::string> out;
  for (auto text : plan.statements) {
    // The plan must carry a rebuild, because its name is read without a check. Names that extend
    // the temporary one are shortened too, which is how R_sequence arises in the counter test.
    for (auto at = text.find(*plan.rebuild); at != std::string::npos; at = text.find(*plan.rebuild)) {
      text.replace(at, plan.rebuild->size(), "R");
    }
    out.push_back(text);
  }
  return out;
}

// The columns, indexes and constraints stay empty, and a test must fill in what its change needs.
// The column list has to fit the definition, since the copy statement is written from the former
// and the new table from the latter.
TableStructure stored(std::string definition) {
  TableStructure t;
  t.schema = "main";
  t.name = "t";
  t.definition = std::move(definition);
  return t;
}

Result<SchemaChangePlan> rebuild_plan(const TableStructure& structure, SchemaChange change) {
  return plan_table_draft(SqlDialect::Sqlite, TableRef{"main", structure.name}, structure, std::move(change), true);
}

TEST(SqliteRebuild, ChangedColumnKeepsItsOtherClausesAndTheTableOptions) {
  // WITHOUT ROWID stands after the closing parenthesis and must be carried over, while the final
  // semicolon is left out of the new text.
  auto table = stored("CREATE TABLE t (k TEXT PRIMARY KEY, price REAL NOT NULL DEFAULT 0 CHECK (price > 0)) WITHOUT "
                      "ROWID;");
  table.columns = {test::column("k", "TEXT"), test::column("price", "REAL", false, "0")};
  // SQLite creates the autoindex itself for the primary key and it has no SQL text, so it is not
  // in the expected list. The index t_k has a text and is created again.
  table.indexes = {TableIndex{"sqlite_autoindex_t_1"}, TableIndex{"t_k", "", {}, {}, "CREATE INDEX t_k ON t(k)"}};
  table.triggers = {TableTrigger{"t_tr", "CREATE TRIGGER t_tr AFTER INSERT ON t BEGIN SELECT 1; END"}};
  auto plan = rebuild_plan(table, {C::ChangeColumn{"price", spec("price", "NUMERIC", true, "1")}});
  ASSERT_TRUE(plan) << debug_string(plan.error());
  ASSERT_TRUE(plan->rebuild);
  // The prefix is followed by 32 hex digits in the form of a version 4 UUID without hyphens: 12
  // free digits, the fixed 4, 3 more, one of 8, 9, a or b, and 15 more.
  EXPECT_TRUE(std::regex_match(*plan->rebuild, std::regex("__vesk_rebuild_[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")));
  // NOT NULL disappears because the new spec allows null, while the CHECK, which a spec does not
  // describe, stays. The copy leaves out rowid, since a WITHOUT ROWID table has none. Dropping t
  // takes its index and trigger along, so both are created again at the end, after the rename,
  // when the name t in their texts is valid once more.
  EXPECT_EQ(with_r(*plan),
            (std::vector<std::string>{
                "CREATE TABLE \"main\".\"R\" (\n  k TEXT PRIMARY KEY,\n  \"price\" NUMERIC DEFAULT 1 CHECK (price > "
                "0)\n) WITHOUT ROWID",
                "INSERT INTO \"main\".\"R\" (\"k\", \"price\") SELECT \"k\", \"price\" FROM \"main\".\"t\"",
                "DROP TABLE \"main\".\"t\"", "ALTER TABLE \"main\".\"R\" RENAME TO \"t\"", "CREATE INDEX t_k ON t(k)",
                "CREATE TRIGGER t_tr AFTER INSERT ON t BEGIN SELECT 1; END"}));
  // A changed type counts as destructive even though no column is dropped.
  EXPECT_EQ(plan->warnings, (std::vector<std::string>{sqlite_rebuild_warning, destructive_change_warning}));

  // Planning the same change twice must give two names, so that the temporary tables of two plans
  // do not collide.
  auto again = rebuild_plan(table, {C::ChangeColumn{"price", spec("price", "NUMERIC", true, "1")}});
  ASSERT_TRUE(again);
  EXPECT_NE(again->rebuild, plan->rebuild);
}

// A named clause sets the same property as an unnamed one and is replaced
// like it; comments stay with the column, each line comment ended before
// the text that follows it.
TEST(SqliteRebuild, ARewrittenColumnReplacesNamedNullAndDefaultClausesAndKeepsItsComments) {
  struct Case {
    const char* item;
    ColumnSpec spec;
    const char* rewritten;
  };
  // When a clause goes, its name goes with it: c_nn disappears with NOT NULL, and d_def with the
  // old default, which returns as a plain DEFAULT 7. The quoted name "e u" stays because UNIQUE is
  // not part of a spec. In the last case the line break after "-- one" has to remain, or the CHECK
  // would become part of the comment, and the block comment moves to the end.
  const Case cases[] = {
      {"c TEXT CONSTRAINT c_nn NOT NULL CHECK (c <> '')", spec("c", "TEXT"), "\"c\" TEXT CHECK (c <> '')"},
      {"d INTEGER CONSTRAINT d_def DEFAULT 5", spec("d", "INTEGER", true, "7"), "\"d\" INTEGER DEFAULT 7"},
      {"e TEXT CONSTRAINT \"e u\" UNIQUE CONSTRAINT e_nn NOT NULL", spec("e", "TEXT"),
       "\"e\" TEXT CONSTRAINT \"e u\" UNIQUE"},
      {"a TEXT -- about a", spec("a", "INTEGER"), "\"a\" INTEGER -- about a"},
      {"a TEXT /* x */ UNIQUE -- one\n CHECK (a > 0)", spec("a", "INTEGER"),
       "\"a\" INTEGER UNIQUE -- one\nCHECK (a > 0) /* x */"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    auto rewritten = rewrite_sqlite_column_item(c.item, c.spec);
    ASSERT_TRUE(rewritten) << debug_string(rewritten.error());
    EXPECT_EQ(*rewritten, c.rewritten);
  }
}

// For an AUTOINCREMENT table SQLite remembers the highest id ever given in sqlite_sequence, and
// dropping the table deletes that entry. With ids 1 to 5 handed out and row 5 deleted, the copied
// rows alone would set the counter to 4, and the next insert would reuse 5.
TEST(SqliteRebuild, CarriesTheAutoincrementCounter) {
  auto table = stored("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, a, b)");
  table.columns = {test::column("id", "INTEGER"), test::column("a", ""), test::column("b", "")};
  auto plan = rebuild_plan(table, {C::DropColumn{"b"}});
  ASSERT_TRUE(plan) << debug_string(plan.error());
  // The counter is saved before the drop, which would lose it, and restored after the rename, when
  // the entry is called t again. MAX keeps the larger of the two values. COALESCE turns an absent
  // saved value into 0, because MAX with a NULL argument would give NULL.
  EXPECT_EQ(with_r(*plan),
            (std::vector<std::string>{
                "CREATE TEMP TABLE \"R_sequence\"(seq INTEGER)",
                "INSERT INTO \"R_sequence\" SELECT seq FROM \"main\".sqlite_sequence WHERE name = 't'",
                "CREATE TABLE \"main\".\"R\" (\n  id INTEGER PRIMARY KEY AUTOINCREMENT,\n  a\n) ",
                "INSERT INTO \"main\".\"R\" (rowid, \"id\", \"a\") SELECT rowid, \"id\", \"a\" FROM \"main\".\"t\"",
                "DROP TABLE \"main\".\"t\"", "ALTER TABLE \"main\".\"R\" RENAME TO \"t\"",
                "UPDATE \"main\".sqlite_sequence SET seq = MAX(seq,COALESCE((SELECT seq FROM \"R_sequence\" LIMIT "
                "1),0)) WHERE name = 't'",
                "DROP TABLE \"R_sequence\""}));
}

TEST(SqliteRebuild, RefusesWhatItCannotRebuild) {
  struct Case {
    std::optional<std::string> definition;
    SchemaChange change;
    std::string message;
  };
  // The virtual table is recognised in lower case and after leading spaces. In the third case the
  // text holds only "b" and a2, and a2 must not be taken for a, so a name has to match as a whole.
  // In the fourth, the structure lists k but the text has no clause for it.
  const Case cases[] = {
      {std::nullopt, {C::DropColumn{"a"}}, "This table's SQL definition is unavailable"},
      {"  create virtual table t using fts5(a)", {C::DropColumn{"a"}},
       "Virtual tables require their engine-specific module definition"},
      {"CREATE TABLE t (\"b\" int, a2 int)", {C::ChangeColumn{"a", spec("a", "text")}},
       "The original column definition could not be located"},
      {"CREATE TABLE t (a int, b int)", {C::DropConstraint{"k"}},
       "The selected constraint could not be located in the original definition"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TableStructure table = stored("");
    // The helper takes a plain string, so a definition that is absent can only be set afterwards.
    table.definition = c.definition;
    table.columns = {test::column("a", "int"), test::column("b", "int")};
    // With k listed here, the request to drop it names a known constraint and gets as far as the
    // search in the text, which is the step under test.
    table.constraints = {TableConstraint{"k", {"a"}, "UNIQUE (a)", ConstraintKind::Unique}};
    auto plan = rebuild_plan(table, c.change);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), draft_error(c.message));
  }
}

// Once a column is gone SQLite reads its double-quoted name in a CHECK as a
// string, so the check would pass every row: the drop is refused, alone or
// in a batch, naming the check. A check the drop leaves whole is kept.
TEST(SqliteRebuild, ADroppedColumnThatACheckReadsIsRefused) {
  struct Case {
    std::string definition;
    std::string refusal;  // empty: the drop is planned
  };
  // The second case quotes the name in brackets and in another case, yet it still means the
  // column. In the third the check is part of the dropped column's own definition and goes with
  // it. In the fourth 'c$$' in single quotes is a string value, so the check does not read the
  // column.
  const Case cases[] = {
      {"CREATE TABLE t (id INTEGER PRIMARY KEY, \"c$$\" TEXT, b TEXT, CHECK (length(\"c$$\") < 1000))",
       "Column c$$ is read by CHECK (length(\"c$$\") < 1000). Drop that check first, then the column."},
      {"CREATE TABLE t (id INTEGER PRIMARY KEY, \"c$$\" TEXT, b TEXT CONSTRAINT \"b ok\" CHECK (b <> [C$$]))",
       "Column c$$ is read by CONSTRAINT \"b ok\" CHECK (b <> [C$$]). Drop that check first, then the column."},
      {"CREATE TABLE t (id INTEGER PRIMARY KEY, \"c$$\" TEXT CHECK (length(\"c$$\") < 1000), b TEXT)", ""},
      {"CREATE TABLE t (id INTEGER PRIMARY KEY, \"c$$\" TEXT, b TEXT CHECK (b <> 'c$$'))", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.definition);
    TableStructure table = stored(c.definition);
    table.columns = {test::column("id", "INTEGER"), test::column("c$$", "TEXT"), test::column("b", "TEXT")};
    auto single = rebuild_plan(table, {C::DropColumn{"c$$"}});
    // The drop comes second here, so the refusal also has to hold on the table as the added column
    // d leaves it.
    const std::vector<SchemaChange> changes = {{C::AddColumn{spec("d", "TEXT")}}, {C::DropColumn{"c$$"}}};
    auto batched = plan_schema_batch(SqlDialect::Sqlite, TableRef{"main", "t"}, table, changes);
    if (c.refusal.empty()) {
      EXPECT_TRUE(single) << single.error().message;
      EXPECT_TRUE(batched) << batched.error().message;
    } else {
      ASSERT_FALSE(single);
      EXPECT_EQ(single.error(), draft_error(c.refusal));
      ASSERT_FALSE(batched);
      EXPECT_EQ(batched.error(), draft_error(c.refusal));
    }
  }
}

TEST(RemoveConstraintItems, FindsNamedByNameAndUnnamedByKindAndColumns) {
  // These are the comma-separated parts of a CREATE TABLE body, with constraints inside columns as
  // well as on their own. The doubled quote in the third stands for one, so that constraint is
  // called a"b.
  const std::vector<std::string> items{"id INTEGER PRIMARY KEY", "email TEXT NOT NULL UNIQUE",
                                       "ref INT CONSTRAINT \"a\"\"b\" REFERENCES p(id)",
                                       "CONSTRAINT pair UNIQUE (email, ref)", "UNIQUE (\"ref\", email)",
                                       "CHECK (length(email) > 3)"};
  struct Case {
    TableConstraint constraint;
    std::vector<std::string> items;
  };
  // The autoindex name is not in the text, so the clause is found as a UNIQUE on email, and only
  // that word leaves the column. Removing a"b cuts its whole clause and leaves "ref INT". A
  // constraint with an item of its own, like pair, takes the item with it. For u2 the columns ref,
  // email fit items[4], whereas pair lists them the other way round.
  const Case cases[] = {
      {{"sqlite_autoindex_t_1", {"email"}, "", ConstraintKind::Unique},
       {items[0], "email TEXT NOT NULL", items[2], items[3], items[4], items[5]}},
      // A name finds its clause whatever the kind says.
      {{"a\"b", {"x"}, "", ConstraintKind::Check}, {items[0], items[1], "ref INT", items[3], items[4], items[5]}},
      {{"pair", {}, "", ConstraintKind::Unique}, {items[0], items[1], items[2], items[4], items[5]}},
      {{"u2", {"ref", "email"}, "", ConstraintKind::Unique}, {items[0], items[1], items[2], items[3], items[5]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.constraint.name);
    auto edited = remove_constraint_items(items, c.constraint);
    ASSERT_TRUE(edited) << debug_string(edited.error());
    EXPECT_EQ(*edited, c.items);
  }
  // The named clause on ref is found by its name only, never by its kind.
  auto unnamed = remove_constraint_items(items, TableConstraint{"fk", {"ref"}, "", ConstraintKind::ForeignKey});
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().message, "The selected constraint could not be located in the original definition");
}

// Each change kind that SQLite carries out by rebuilding, planned against a
// real table and run on it: the data survives and the change took effect.
TEST(SqliteRebuild, EveryRebuildRunsOnARealFile) {
  struct Case {
    const char* label;
    SchemaChange change;
    // The CASE expressions have no ELSE, so a change without effect yields NULL and not "ok".
    std::string check_sql;  // answers "ok" when the change took effect
  };
  // The unique case expects two indexes because named_unique already has one of the same origin.
  // The rows are chosen to fit every change: the codes differ, the prices are above 0, and both
  // parents point at the existing row 1 of p.
  const Case cases[] = {
      {"change", {C::ChangeColumn{"price", spec("price", "NUMERIC", false, "5")}},
       "SELECT CASE WHEN sql LIKE '%\"price\" NUMERIC NOT NULL DEFAULT 5%' THEN 'ok' END FROM sqlite_schema WHERE "
       "name = 't'"},
      {"drop column", {C::DropColumn{"parent"}},
       "SELECT CASE WHEN count(*) = 0 THEN 'ok' END FROM pragma_table_info('t') WHERE name = 'parent'"},
      {"primary key", {C::PrimaryKey{"pk", {"code"}}},
       "SELECT CASE WHEN pk = 1 THEN 'ok' END FROM pragma_table_info('t') WHERE name = 'code'"},
      {"unique", {C::UniqueKey{"u", {"code", "price"}}},
       "SELECT CASE WHEN count(*) = 2 THEN 'ok' END FROM pragma_index_list('t') WHERE origin = 'u'"},
      {"foreign key", {C::ForeignKey{"fk", {"parent"}, TableRef{"main", "p"}, {"id"}, "CASCADE", "NO ACTION"}},
       "SELECT CASE WHEN count(*) = 1 THEN 'ok' END FROM pragma_foreign_key_list('t')"},
      {"check", {C::Check{"positive", "price > 0"}},
       "SELECT CASE WHEN sql LIKE '%CONSTRAINT \"positive\" CHECK (price > 0)%' THEN 'ok' END FROM sqlite_schema "
       "WHERE name = 't'"},
      {"drop constraint", {C::DropConstraint{"named_unique"}},
       "SELECT CASE WHEN sql NOT LIKE '%named_unique%' THEN 'ok' END FROM sqlite_schema WHERE name = 't'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SqliteScratch db;
    db.exec("CREATE TABLE p (id INTEGER PRIMARY KEY)");
    db.exec("INSERT INTO p VALUES (1)");
    // The generated column twice cannot be inserted into, so the copy has to leave it out while
    // the new table still defines it.
    db.exec("CREATE TABLE t (code TEXT NOT NULL, price REAL DEFAULT 0, note TEXT, parent INT, "
            "twice REAL GENERATED ALWAYS AS (price * 2), CONSTRAINT named_unique UNIQUE (note))");
    db.exec("CREATE INDEX t_code ON t(code)");
    db.exec("CREATE TRIGGER t_note AFTER UPDATE ON t BEGIN SELECT 1; END");
    db.exec("INSERT INTO t (code, price, note, parent) VALUES ('a', 1.5, 'x', 1), ('b', 2.5, NULL, 1)");
    auto structure = db.structure("t");
    // The name matches the clause in the CREATE TABLE text, which the drop constraint case relies
    // on to find it.
    structure.constraints = {TableConstraint{"named_unique", {"note"}, "UNIQUE (note)", ConstraintKind::Unique}};

    auto plan = rebuild_plan(structure, c.change);
    ASSERT_TRUE(plan) << debug_string(plan.error());
    auto connection = run(SqliteConnection::open(db.options()));
    ASSERT_TRUE(connection);
    const auto outcome = run(run_sqlite_rebuild(*connection, *plan));
    connection->close();
    // No counter is carried here, so the first statement is the edited CREATE TABLE, the most
    // useful text to see after a failure.
    ASSERT_FALSE(outcome.failure) << debug_string(*outcome.failure) << "\n" << plan->statements[0];
    // Each planned statement counts as one step, so an equal count shows that none was skipped.
    EXPECT_EQ(outcome.completed_steps, plan->statements.size());
    EXPECT_EQ(db.one(c.check_sql), "ok");
    // The values 3.0 and 5.0 are computed again from 1.5 and 2.5, which shows that the generated
    // column still works after the rebuild.
    EXPECT_EQ(db.rows("SELECT code, price, twice FROM t ORDER BY code"),
              (std::vector<std::vector<std::string>>{{"a", "1.5", "3.0"}, {"b", "2.5", "5.0"}}));
    // Dropping the old table removed the index and the trigger, so finding both means the plan
    // created them again.
    EXPECT_EQ(db.one("SELECT count(*) FROM sqlite_schema WHERE name IN ('t_code', 't_note')"), "2");
    // The temporary table must be gone under its own name, since the rename turned it into t.
    EXPECT_EQ(db.one("SELECT count(*) FROM sqlite_schema WHERE name LIKE '__vesk%'"), "0");
  }
}

}  // namespace
}  // namespace vesk::core
