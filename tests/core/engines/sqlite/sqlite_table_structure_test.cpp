// The SQLite table structure read from the catalog, the table PRAGMA
// functions and the stored CREATE texts.

#include "core/engines/sqlite/sqlite_table_structure.h"

#include <gtest/gtest.h>

#include "sqlite_test_support.h"

namespace vesk::core {
namespace {

using test::run;

// Tests create their tables with exec after the engine is open, on another connection, so load has
// to find them in the database file.
class SqliteTableStructureTest : public test::SqliteScratch {
 protected:
  void SetUp() override {
    SqliteScratch::SetUp();
    engine_ = open_engine();
    ASSERT_TRUE(engine_);
  }

  // Returns a value, so it can only use EXPECT: a fatal gtest assertion needs a void function.
  // After a failure the test goes on with an empty structure, so a caller must check sizes with
  // ASSERT before it indexes.
  TableStructure load(const std::string& name) {
    auto structure = run(engine_->table_structure(TableRef{"main", name}));
    EXPECT_TRUE(structure) << (structure ? "" : debug_string(structure.error()));
    return structure ? *structure : TableStructure{};
  }

  std::shared_ptr<SqliteEngine> engine_;
};

TEST_F(SqliteTableStructureTest, OtherSchemasAreNotFoundWithoutTakingAConnection) {
  // The schema must be exactly main: "Main" is refused too, although SQLite itself ignores case in
  // schema names.
  for (const char* schema : {"temp", "Main"}) {
    auto missing = run(engine_->table_structure(TableRef{schema, "t"}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(missing.error().message, "That table does not exist");
    EXPECT_EQ(missing.error().detail, std::string(schema) + ".t");
  }
  // This must come before the lookup in main below, which may open a connection and so change the
  // pool's size.
  EXPECT_EQ(engine_->pool()->size(), 0u);
  auto absent = run(engine_->table_structure(TableRef{"main", "t"}));
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind, ErrorKind::NotFound);
}

TEST_F(SqliteTableStructureTest, ColumnsWithTheirCollationRowidAliasAndGeneration) {
  exec(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT COLLATE NOCASE NOT NULL DEFAULT 'abc', "
      "a INT, b INT, total INTEGER GENERATED ALWAYS AS (a + b) STORED, half AS (a / 2))");
  const TableStructure t = load("t");
  ASSERT_EQ(t.columns.size(), 6u);
  // The key is marked as the rowid alias, yet it reads as nullable because the column has no NOT
  // NULL of its own.
  EXPECT_EQ(t.columns[0].pk_ordinal, std::optional<std::uint16_t>(1));
  EXPECT_EQ(t.columns[0].identity, "rowid alias");
  EXPECT_TRUE(t.columns[0].nullable);
  EXPECT_EQ(t.columns[1].collation, "NOCASE");
  EXPECT_FALSE(t.columns[1].nullable);
  EXPECT_EQ(t.columns[1].default_value, "'abc'");
  // The expression is the whole column item as written, name and type included, not just the part
  // in parentheses.
  EXPECT_EQ(t.columns[4].generation_expression, "total INTEGER GENERATED ALWAYS AS (a + b) STORED");
  EXPECT_TRUE(t.columns[4].generated);
  EXPECT_EQ(t.columns[5].generation_expression, "half AS (a / 2)");
  // NOT NULL, DEFAULT and generation add no constraint entry. The unnamed key has its definition
  // built from the column name, hence the quotes that the CREATE text lacks.
  ASSERT_EQ(t.constraints.size(), 1u);
  EXPECT_EQ(t.constraints[0],
            (TableConstraint{"PRIMARY KEY", {"id"}, "PRIMARY KEY (\"id\")", ConstraintKind::PrimaryKey}));
  EXPECT_EQ(t.definition,
            "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT COLLATE NOCASE NOT NULL DEFAULT 'abc', "
            "a INT, b INT, total INTEGER GENERATED ALWAYS AS (a + b) STORED, half AS (a / 2))");
  EXPECT_FALSE(t.is_view);
  // An unchanged table reads the same every time.
  EXPECT_TRUE(table_structure_eq(t, load("t")));
}

TEST_F(SqliteTableStructureTest, OnlyAnIntegerPrimaryKeyInItsOwnItemIsTheRowid) {
  // INTEGER PRIMARY KEY DESC and INT PRIMARY KEY both give SQLite an ordinary key beside the
  // rowid, and a WITHOUT ROWID table has no rowid to stand for.
  const char* definitions[] = {
      "CREATE TABLE t (id INTEGER PRIMARY KEY DESC, v)",
      "CREATE TABLE t (id INT PRIMARY KEY, v)",
      "CREATE TABLE t (id INTEGER, v, PRIMARY KEY (id))",
      "CREATE TABLE t (id INTEGER PRIMARY KEY, v) WITHOUT ROWID",
  };
  for (const char* definition : definitions) {
    // Each definition reuses the name t in one file, so the table of the pass before has to go
    // first.
    exec(std::string("DROP TABLE IF EXISTS t; ") + definition);
    const TableStructure t = load("t");
    ASSERT_FALSE(t.columns.empty()) << definition;
    EXPECT_FALSE(t.columns[0].identity) << definition;
    EXPECT_EQ(t.columns[0].pk_ordinal, std::optional<std::uint16_t>(1)) << definition;
  }
}

TEST_F(SqliteTableStructureTest, NamedAndUnnamedUniqueConstraints) {
  exec(
      "CREATE TABLE named (a INT, b INT, CONSTRAINT uq UNIQUE (a, b));"
      "CREATE TABLE unnamed (a INT, b INT, UNIQUE (a, b))");
  const TableStructure named = load("named");
  ASSERT_EQ(named.indexes.size(), 1u);
  // SQLite makes this index itself to enforce the constraint and stores no CREATE text for it, so
  // it has no definition and is marked as owned by the constraint.
  const TableIndex& index = named.indexes[0];
  EXPECT_FALSE(index.definition);
  EXPECT_EQ(index.keys, (std::vector<IndexKey>{{"\"a\"", "a", false, false}, {"\"b\"", "b", false, false}}));
  EXPECT_TRUE(index.unique);
  EXPECT_FALSE(index.primary);
  EXPECT_TRUE(index.constraint_owned);
  EXPECT_EQ(index.method, "btree");
  ASSERT_EQ(named.constraints.size(), 1u);
  EXPECT_EQ(named.constraints[0],
            (TableConstraint{"uq", {"a", "b"}, "CONSTRAINT uq UNIQUE (a, b)", ConstraintKind::Unique}));

  const TableStructure unnamed = load("unnamed");
  ASSERT_EQ(unnamed.constraints.size(), 1u);
  // Without a name the constraint takes that of its index, and its definition is built from quoted
  // column names, while the named one keeps the words of the CREATE text.
  EXPECT_EQ(unnamed.constraints[0],
            (TableConstraint{unnamed.indexes[0].name, {"a", "b"}, "UNIQUE (\"a\", \"b\")", ConstraintKind::Unique}));
}

TEST_F(SqliteTableStructureTest, IndexKeysAndPartialIndexPredicates) {
  exec(
      "CREATE TABLE t (name TEXT, deleted INT, n INT, \"where\" TEXT);"
      "CREATE INDEX ix ON t (lower(name) DESC) WHERE deleted IS NULL;"
      "CREATE INDEX nested ON t (n, \"where\" COLLATE NOCASE)  WHERE  (n > 0) AND deleted = 0 ");
  const TableStructure t = load("t");
  ASSERT_EQ(t.indexes.size(), 2u);
  const TableIndex* ix = t.indexes[0].name == "ix" ? &t.indexes[0] : &t.indexes[1];
  const TableIndex* nested = ix == &t.indexes[0] ? &t.indexes[1] : &t.indexes[0];
  // An expression key has no column name, and its text keeps the DESC that also sets the flag.
  EXPECT_EQ(ix->keys, (std::vector<IndexKey>{{"lower(name) DESC", std::nullopt, true, false}}));
  EXPECT_EQ(ix->predicate, "deleted IS NULL");
  EXPECT_FALSE(ix->constraint_owned);
  EXPECT_EQ(ix->definition, "CREATE INDEX ix ON t (lower(name) DESC) WHERE deleted IS NULL");
  // Spaces around the predicate are dropped and those inside kept. The quoted column "where" must
  // not be taken for the keyword that starts the predicate.
  EXPECT_EQ(nested->predicate, "(n > 0) AND deleted = 0");
  EXPECT_EQ(nested->keys[1], (IndexKey{"\"where\" COLLATE NOCASE", "where", false, false}));
}

TEST_F(SqliteTableStructureTest, ChecksAreNumberedAfterTheConstraintsBeforeThem) {
  exec(
      "CREATE TABLE lone (price REAL CHECK (price > 0));"
      "CREATE TABLE many (id INTEGER PRIMARY KEY, code TEXT UNIQUE, qty INT CHECK (qty > 0) CHECK (qty < 9),"
      " CONSTRAINT \"positive\" CHECK (id > 0))");
  const TableStructure lone = load("lone");
  ASSERT_EQ(lone.constraints.size(), 1u);
  EXPECT_EQ(lone.constraints[0],
            (TableConstraint{"check_1", {}, "price REAL CHECK (price > 0)", ConstraintKind::Check}));

  const TableStructure many = load("many");
  // The four entries are the unique constraint, the key, qty and positive. Both checks of qty
  // share one entry, as its definition is the whole column item, and the two entries before it
  // make its name check_3.
  ASSERT_EQ(many.constraints.size(), 4u);
  EXPECT_EQ(many.constraints[0].kind, ConstraintKind::Unique);
  EXPECT_EQ(many.constraints[1].kind, ConstraintKind::PrimaryKey);
  EXPECT_EQ(many.constraints[2].name, "check_3");
  EXPECT_EQ(many.constraints[2].definition, "qty INT CHECK (qty > 0) CHECK (qty < 9)");
  EXPECT_EQ(many.constraints[3].name, "positive");
}

TEST_F(SqliteTableStructureTest, ForeignKeysBothWaysAndTriggers) {
  exec(
      "CREATE TABLE node (id INTEGER PRIMARY KEY, parent INT REFERENCES node(id));"
      "CREATE TABLE leaf (nid INT, CONSTRAINT to_node FOREIGN KEY (nid) REFERENCES node(id));"
      "CREATE TRIGGER b_trigger AFTER DELETE ON node BEGIN SELECT 1; END;"
      "CREATE TRIGGER a_trigger AFTER INSERT ON node BEGIN SELECT 1; END;");
  const TableStructure node = load("node");
  ASSERT_EQ(node.foreign_keys.size(), 1u);
  EXPECT_EQ(node.foreign_keys[0].definition, "parent INT REFERENCES node(id)");
  ASSERT_EQ(node.incoming_foreign_keys.size(), 2u);
  EXPECT_EQ(node.incoming_foreign_keys[0], node.foreign_keys[0]);
  EXPECT_EQ(node.incoming_foreign_keys[1].table, "leaf");
  EXPECT_EQ(node.incoming_foreign_keys[1].name, "to_node");
  // Only node's own key counts as a constraint here; the one from leaf is incoming and adds none.
  const auto fk_constraints =
      std::count_if(node.constraints.begin(), node.constraints.end(),
                    [](const TableConstraint& c) { return c.kind == ConstraintKind::ForeignKey; });
  EXPECT_EQ(fk_constraints, 1);
  ASSERT_EQ(node.triggers.size(), 2u);
  // b_trigger was created first, so the order is by name, not by creation.
  EXPECT_EQ(node.triggers[0].name, "a_trigger");
  EXPECT_EQ(node.triggers[1].definition, "CREATE TRIGGER b_trigger AFTER DELETE ON node BEGIN SELECT 1; END");
}

TEST_F(SqliteTableStructureTest, AViewHasItsColumnsAndDefinition) {
  exec("CREATE TABLE t (a INT); CREATE VIEW v AS SELECT a, a + 1 AS b FROM t");
  const TableStructure v = load("v");
  EXPECT_TRUE(v.is_view);
  ASSERT_EQ(v.columns.size(), 2u);
  EXPECT_TRUE(v.indexes.empty());
  EXPECT_EQ(v.definition, "CREATE VIEW v AS SELECT a, a + 1 AS b FROM t");
}

}  // namespace
}  // namespace vesk::core
