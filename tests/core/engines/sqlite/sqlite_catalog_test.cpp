// What the SQLite engine reads from a database file: tables, grid columns and
// their row key, value classes, foreign keys, the object workspace's views
// and triggers, and the version.

#include "core/engines/sqlite/sqlite_type_class.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/catalog/engine_records.h"
#include "core/catalog/object_list.h"
#include "core/engines/sqlite/sqlite_catalog.h"
#include "core/engines/sqlite/sqlite_foreign_keys.h"
#include "sqlite_test_support.h"

namespace vesk::core {
namespace {

using test::run;

// Holds an engine on a scratch database. A test writes its tables with exec after the engine is
// open, so the reads have to see a schema made later.
class SqliteCatalogTest : public test::SqliteScratch {
 protected:
  void SetUp() override {
    SqliteScratch::SetUp();
    engine_ = open_engine();
    ASSERT_TRUE(engine_);
  }

  std::vector<GridColumn> columns_of(const std::string& table) {
    auto columns = run(engine_->grid_columns(TableRef{"main", table}));
    EXPECT_TRUE(columns) << (columns ? "" : debug_string(columns.error()));
    return columns ? *columns : std::vector<GridColumn>{};
  }

  std::shared_ptr<SqliteEngine> engine_;
};

std::vector<std::string> names_of(const std::vector<GridColumn>& columns) {
  std::vector<std::string> out;
  for (const auto& column : columns) out.push_back(column.name);
  return out;
}

TEST(SqliteTypeClass, DeclaredTypesByTheWordsTheyHold) {
  // A declared type can hold several known words, and their precedence decides: 'BOOLEAN INT' is
  // Bool although it holds INT, 'DATETEXT' is Text although it holds DATE, and 'POINT' is Integer
  // for its last three letters. Letter case plays no part, and a type without a known word is
  // Other.
  const std::pair<const char*, ValueClass> cases[] = {
      {"varchar(20)", ValueClass::Text},
      {"nvarchar", ValueClass::Text},
      {"BIGINT", ValueClass::Integer},
      {"POINT", ValueClass::Integer},
      {"boolean", ValueClass::Bool},
      {"BOOLEAN INT", ValueClass::Bool},
      {"DATETEXT", ValueClass::Text},
      {"TIMESTAMP", ValueClass::DateTime},
      {"jsonb", ValueClass::Json},
      {"uuid", ValueClass::Uuid},
      {"double precision", ValueClass::Numeric},
      {"Money", ValueClass::Other},
      {"", ValueClass::Other},
  };
  for (const auto& [declared, value_class] : cases) EXPECT_EQ(sqlite_type_class(declared), value_class) << declared;
}

TEST_F(SqliteCatalogTest, TablesAndViewsOfTheMainSchemaOnly) {
  // AUTOINCREMENT makes SQLite keep a table sqlite_sequence, which must not be listed. sqlitex
  // must be: in a LIKE pattern the underscore matches any character, so an unescaped 'sqlite_%'
  // would drop it too.
  exec(
      "CREATE TABLE b(id INTEGER PRIMARY KEY AUTOINCREMENT); INSERT INTO b DEFAULT VALUES; CREATE TABLE sqlitex(a); "
      "CREATE VIEW a AS SELECT 1 AS n");
  auto tables = run(engine_->list_tables());
  ASSERT_TRUE(tables);
  EXPECT_EQ(*tables, (std::vector<TableEntry>{{"main", "a", true, std::nullopt},
                                              {"main", "b", false, std::nullopt},
                                              {"main", "sqlitex", false, std::nullopt}}));
  auto version = run(engine_->server_version());
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, std::string("SQLite ") + sqlite3_libversion());
}

TEST_F(SqliteCatalogTest, GridColumnsAndTheirRowKey) {
  exec(
      "CREATE TABLE keyed(id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
      "CREATE TABLE loose(a, b TEXT);"
      "CREATE TABLE taken(ROWID int, _RowId_ text);"
      "CREATE TABLE all_taken(rowid, _rowid_, oid);"
      "CREATE TABLE wide(k TEXT PRIMARY KEY, v) WITHOUT ROWID;"
      "CREATE TABLE computed(a INT, b INT GENERATED ALWAYS AS (a * 2) VIRTUAL, c INT AS (a + 1) STORED);");
  // A table without a primary key, such as loose, gets SQLite's rowid as its first column, with
  // key ordinal 1, so that its rows can be told apart.
  const GridColumn rowid{"rowid", "ROWID", ValueClass::Integer, false, true, 1};
  EXPECT_EQ(columns_of("keyed"), (std::vector<GridColumn>{{"id", "INTEGER", ValueClass::Integer, true, false, 1},
                                                          {"name", "TEXT", ValueClass::Text, false, false, {}}}));
  EXPECT_EQ(columns_of("loose"), (std::vector<GridColumn>{rowid,
                                                          {"a", "", ValueClass::Other, true, false, {}},
                                                          {"b", "TEXT", ValueClass::Text, true, false, {}}}));
  // SQLite knows the hidden key as rowid, _rowid_ and oid, in any letter case, and a real column
  // of that name hides it. Here two are taken, so oid is left; in all_taken none is left and no
  // column is added.
  EXPECT_EQ(names_of(columns_of("taken")), (std::vector<std::string>{"oid", "ROWID", "_RowId_"}));
  EXPECT_EQ(names_of(columns_of("all_taken")), (std::vector<std::string>{"rowid", "_rowid_", "oid"}));
  EXPECT_EQ(names_of(columns_of("wide")), (std::vector<std::string>{"k", "v"}));
  auto computed = columns_of("computed");
  ASSERT_EQ(computed.size(), 4u);
  EXPECT_FALSE(computed[1].generated);
  EXPECT_TRUE(computed[2].generated);
  EXPECT_TRUE(computed[3].generated);

  auto missing = run(engine_->grid_columns(TableRef{"main", "nothing"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
  EXPECT_EQ(missing.error().message, "That table does not exist");
  EXPECT_EQ(missing.error().detail, "nothing");
}

TEST_F(SqliteCatalogTest, UntypedViewColumnsTakeTheTypeOfTheirFirstValue) {
  // A view's expression has no declared type, so the first value that is not NULL decides: in
  // late_view that is 2.5, after a row of NULL. Without such a value, as in over_empty and never,
  // the type stays empty.
  exec(
      "CREATE TABLE e(x); CREATE VIEW literal AS SELECT 1 AS n, 'x' AS s;"
      "CREATE VIEW over_empty AS SELECT x FROM e;"
      "CREATE TABLE late(v); INSERT INTO late VALUES (NULL), (2.5);"
      "CREATE VIEW late_view AS SELECT v AS \"q\"\"v\", NULL AS never FROM late;");
  auto literal = columns_of("literal");
  ASSERT_EQ(literal.size(), 2u);
  EXPECT_EQ(literal[0].data_type, "INTEGER");
  EXPECT_EQ(literal[0].value_class, ValueClass::Integer);
  EXPECT_EQ(literal[1].data_type, "TEXT");
  EXPECT_EQ(literal[1].value_class, ValueClass::Text);
  EXPECT_FALSE(literal[0].pk_ordinal);

  auto over_empty = columns_of("over_empty");
  ASSERT_EQ(over_empty.size(), 1u);
  EXPECT_EQ(over_empty[0].data_type, "");
  EXPECT_EQ(over_empty[0].value_class, ValueClass::Other);

  auto late = columns_of("late_view");
  ASSERT_EQ(late.size(), 2u);
  EXPECT_EQ(late[0].name, "q\"v");
  EXPECT_EQ(late[0].data_type, "REAL");
  EXPECT_EQ(late[0].value_class, ValueClass::Numeric);
  EXPECT_EQ(late[1].data_type, "");
}

TEST_F(SqliteCatalogTest, ForeignKeysAreNumberedNamedAndWritten) {
  exec(
      "CREATE TABLE p(id INTEGER PRIMARY KEY);"
      "CREATE TABLE q(a INT, b INT, PRIMARY KEY (a, b));"
      "CREATE TABLE nokey(x);"
      "CREATE TABLE c(pid INTEGER REFERENCES p, qa INT, qb INT, n INT,"
      " FOREIGN KEY (qa, qb) REFERENCES q (a, b) ON DELETE CASCADE,"
      " CONSTRAINT \"a\"\"b\" FOREIGN KEY (n) REFERENCES nokey);"
      "CREATE TABLE sqlitex(pid INT REFERENCES p(id));");
  auto keys = run(engine_->foreign_keys());
  ASSERT_TRUE(keys) << debug_string(keys.error());
  ASSERT_EQ(keys->size(), 4u);
  const auto& named = (*keys)[0];  // SQLite numbers a table's keys from its last one
  EXPECT_EQ(named.name, "a\"b");
  EXPECT_EQ(named.columns, std::vector<std::string>{"n"});
  // nokey has no primary key to stand in for the columns the key leaves out, so none are given; p
  // has one, so column_key below gets id.
  EXPECT_TRUE(named.ref_columns.empty());
  EXPECT_EQ(named.definition, "CONSTRAINT \"a\"\"b\" FOREIGN KEY (n) REFERENCES nokey");
  const auto& composite = (*keys)[1];
  // An unnamed key is named by its place in SQLite's order, counted from 1 within its table. The
  // named key took place 1, so the next are 2 and 3, and sqlitex starts at 1 again.
  EXPECT_EQ(composite.name, "foreign_key_2");
  EXPECT_EQ(composite.ref_columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(composite.delete_action, "CASCADE");
  EXPECT_EQ(composite.update, "NO ACTION");
  const auto& column_key = (*keys)[2];
  EXPECT_EQ(column_key.name, "foreign_key_3");
  EXPECT_EQ(column_key.ref_columns, std::vector<std::string>{"id"});
  EXPECT_EQ(column_key.definition, "pid INTEGER REFERENCES p");
  // The table named like the internal ones keeps its keys.
  EXPECT_EQ((*keys)[3].table, "sqlitex");
  EXPECT_EQ((*keys)[3].name, "foreign_key_1");
}

TEST_F(SqliteCatalogTest, AKeyWithoutItsItemGetsABuiltDefinition) {
  exec("CREATE TABLE nokey(x); CREATE TABLE c(n INT REFERENCES nokey, m INT REFERENCES nokey);");
  auto pooled = run(engine_->pool()->acquire());
  ASSERT_TRUE(pooled);
  // With the empty last argument the loader has no written text to show, so it builds the
  // definition from what SQLite reports. The last key comes first, hence m, and the list in
  // brackets is empty because nokey has no primary key.
  auto keys = run(load_sqlite_foreign_keys(**pooled, TableRef{"main", "c"}, {}));
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0].name, "foreign_key_1");
  EXPECT_EQ((*keys)[1].name, "foreign_key_2");
  EXPECT_EQ((*keys)[0].definition,
            "FOREIGN KEY (\"m\") REFERENCES \"nokey\" () ON DELETE NO ACTION ON UPDATE NO ACTION");
}

TEST_F(SqliteCatalogTest, ObjectsListTriggersBeforeViewsWithTheirReferences) {
  exec(
      "CREATE TABLE t(a); CREATE VIEW v AS SELECT a FROM t;"
      "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1 FROM v; END;");
  auto list = run(engine_->list_objects());
  ASSERT_TRUE(list) << debug_string(list.error());
  ASSERT_EQ(list->objects.size(), 2u);
  EXPECT_EQ(list->objects[0].object.kind, ObjectKind::Trigger);
  EXPECT_EQ(list->objects[0].object.owner, (TableRef{"main", "t"}));
  EXPECT_EQ(list->objects[1].object.kind, ObjectKind::View);
  EXPECT_EQ(list->objects[1].definition, "CREATE VIEW v AS SELECT a FROM t");
  EXPECT_EQ(list->objects[1].dependencies, std::vector<std::string>{"main.t"});
  // The trigger's body reads v, which makes tr a dependent of the view, though it is attached to
  // t.
  EXPECT_EQ(list->objects[1].dependents, std::vector<std::string>{"main.tr"});
  EXPECT_EQ(list->capabilities, (std::vector<std::string>{"VIEW", "TRIGGER"}));
  EXPECT_TRUE(list->failed.empty());

  // The row has no SQL text, which gives an empty definition rather than a failure. A view gets no
  // owner, unlike the trigger above.
  auto view = read_sqlite_schema_row({"w", "view", "w", std::nullopt});
  ASSERT_TRUE(view);
  EXPECT_EQ(view->definition, "");
  EXPECT_FALSE(view->object.owner);
}

}  // namespace
}  // namespace vesk::core
