// The MySQL catalog reads: value classes, enum labels, MariaDB's JSON
// columns, tables and views, row keys, the whole-catalog snapshot and the
// storage-engine check.

#include "core/engines/mysql/mysql_catalog.h"

#include <gtest/gtest.h>

#include "core/catalog/engine_records.h"
#include "core/engines/mysql/mysql_queries.h"
#include "mysql_test_database.h"

namespace vesk::core {
namespace {

using test::run;

// The data type alone cannot settle the class: the width that makes a tinyint or a bit a Bool
// stands only in the column type. Width 1 gives Bool, also when unsigned; tinyint(4) and a bare
// tinyint stay Integer, and bit(8) is Other. Upper-case type names are matched as well.
TEST(MySqlTypeClass, FromDataTypeAndColumnType) {
  struct Case {
    const char* data_type;
    const char* column_type;
    ValueClass value_class;
  };
  const Case cases[] = {
      {"varchar", "varchar(10)", ValueClass::Text},   {"LONGTEXT", "longtext", ValueClass::Text},
      {"int", "int(11)", ValueClass::Integer},        {"tinyint", "tinyint(1)", ValueClass::Bool},
      {"tinyint", "tinyint(1) unsigned", ValueClass::Bool}, {"tinyint", "tinyint(4)", ValueClass::Integer},
      {"tinyint", "tinyint", ValueClass::Integer},    {"bit", "BIT(1)", ValueClass::Bool},
      {"bit", "bit(8)", ValueClass::Other},           {"decimal", "decimal(10,2)", ValueClass::Numeric},
      {"year", "year(4)", ValueClass::DateTime},      {"json", "json", ValueClass::Json},
      {"set", "set('a')", ValueClass::Enum},          {"binary", "binary(16)", ValueClass::Other},
      {"", "", ValueClass::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mysql_type_class(c.data_type, c.column_type), c.value_class) << c.data_type << " " << c.column_type;
  }
}

TEST(MySqlEnumLabels, QuotedLabelsInOrder) {
  // A doubled quote inside a label reads as one, so 'it''s' gives it's, and an empty label is
  // kept. A label without its closing quote is dropped, so the cut-off third case yields just "a".
  // A backslash is an ordinary character, a no-break space before a label is skipped, and a type
  // without labels gives an empty list.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"enum('a','it''s','')", {"a", "it's", ""}},
      {"set('x', 'y')", {"x", "y"}},
      {"enum('a','b", {"a"}},
      {"enum('back\\slash')", {"back\\slash"}},
      {"int(11)", {}},
      {"enum(\xc2\xa0'a')", {"a"}},
  };
  for (const auto& [column_type, labels] : cases) EXPECT_EQ(mysql_enum_labels(column_type), labels) << column_type;
}

// Spaces around the clause and the case of the function name do not matter, but the column must
// stand in backquotes. A backquote within the name has to be doubled: column a`b matches `a``b`
// and not `a`b`.
TEST(MySqlJsonCheck, OnlyJsonValidOfTheBackquotedColumn) {
  const std::vector<std::string> clauses{"  JSON_VALID(`doc`) "};
  EXPECT_TRUE(is_mariadb_json_check("doc", clauses));
  EXPECT_FALSE(is_mariadb_json_check("doc", std::vector<std::string>{"json_valid(doc)"}));
  EXPECT_FALSE(is_mariadb_json_check("other", clauses));
  EXPECT_TRUE(is_mariadb_json_check("a`b", std::vector<std::string>{"json_valid(`a``b`)"}));
  EXPECT_FALSE(is_mariadb_json_check("a`b", std::vector<std::string>{"json_valid(`a`b`)"}));
}

using MySqlCatalogTest = test_mysql::MySqlDatabaseTest;

// Reduces the columns to their names and key places, in table order, so that a whole table
// compares with one literal.
std::vector<std::pair<std::string, std::optional<std::uint16_t>>> keys_of(const std::vector<GridColumn>& columns) {
  std::vector<std::pair<std::string, std::optional<std::uint16_t>>> keys;
  for (const auto& column : columns) keys.emplace_back(column.name, column.pk_ordinal);
  return keys;
}

TEST_F(MySqlCatalogTest, RowKeysComeFromThePrimaryKeyOrTheSmallestUsableUniqueKey) {
  exec({"CREATE TABLE pk (a INT NOT NULL, b INT NOT NULL, c INT, PRIMARY KEY (b, a))",
        "CREATE TABLE uk (a INT NOT NULL, b INT NOT NULL, c INT NOT NULL, UNIQUE KEY u_ab (a, b), UNIQUE KEY u_c (c))",
        "CREATE TABLE tie (a INT NOT NULL, b INT NOT NULL, UNIQUE KEY k2 (b), UNIQUE KEY k1 (a))",
        "CREATE TABLE unusable (a INT NULL, name VARCHAR(40) NOT NULL, UNIQUE KEY n (a), UNIQUE KEY p (name(10)))"});
  using Keys = std::vector<std::pair<std::string, std::optional<std::uint16_t>>>;
  // In pk, b leads the key, so b is 1 and a is 2. In uk, the one column of u_c beats the two of
  // u_ab. In tie, both keys have one column and k1 wins by name, although k2 is declared first. In
  // unusable, neither key identifies a row: a may be NULL in many rows, and the other key covers
  // only the first ten characters of name.
  const std::pair<const char*, Keys> cases[] = {
      {"pk", {{"a", 2}, {"b", 1}, {"c", std::nullopt}}},
      {"uk", {{"a", std::nullopt}, {"b", std::nullopt}, {"c", 1}}},
      {"tie", {{"a", 1}, {"b", std::nullopt}}},
      {"unusable", {{"a", std::nullopt}, {"name", std::nullopt}}},
  };
  for (const auto& [table, keys] : cases) {
    auto columns = run(engine().grid_columns(TableRef{database_, table}));
    ASSERT_TRUE(columns) << debug_string(columns.error());
    EXPECT_EQ(keys_of(*columns), keys) << table;
  }
  // A table that does not exist is an error here, not an empty list of columns.
  auto missing = run(engine().grid_columns(TableRef{database_, "nope"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
  EXPECT_EQ(missing.error().message, "That table does not exist");
}

TEST_F(MySqlCatalogTest, ColumnsTablesSnapshotAndEnumLabels) {
  exec({"CREATE TABLE p (id INT PRIMARY KEY)",
        "CREATE TABLE t (id INT PRIMARY KEY, flag TINYINT(1) NOT NULL, doc JSON, size ENUM('s','m','it''s'), "
        "tags SET('x','y'), twice INT AS (id * 2) VIRTUAL, p_id INT, FOREIGN KEY (p_id) REFERENCES p (id))",
        "CREATE VIEW v AS SELECT id FROM t"});
  auto columns = run(engine().grid_columns(TableRef{database_, "t"}));
  ASSERT_TRUE(columns) << debug_string(columns.error());
  ASSERT_EQ(columns->size(), 7u);
  EXPECT_EQ((*columns)[1].value_class, ValueClass::Bool);
  EXPECT_FALSE((*columns)[1].nullable);
  // MariaDB stores JSON as longtext with a JSON_VALID check. The data type stays what the server
  // reports, while the value class comes from the check.
  EXPECT_EQ((*columns)[2].data_type, "longtext");
  EXPECT_EQ((*columns)[2].value_class, ValueClass::Json);
  EXPECT_EQ((*columns)[3].value_class, ValueClass::Enum);
  EXPECT_TRUE((*columns)[5].generated);

  auto tables = run(engine().list_tables());
  ASSERT_TRUE(tables) << debug_string(tables.error());
  std::vector<std::pair<std::string, bool>> mine;
  for (const auto& entry : *tables) {
    // The list covers other databases on the server too, so only this test's own entries are
    // compared.
    if (entry.schema == database_) mine.emplace_back(entry.name, entry.is_view);
  }
  EXPECT_EQ(mine, (std::vector<std::pair<std::string, bool>>{{"p", false}, {"t", false}, {"v", true}}));

  // The snapshot reads classes from the types alone: MariaDB's JSON is text there.
  auto snapshot = run(engine().all_columns());
  ASSERT_TRUE(snapshot) << debug_string(snapshot.error());
  const TableColumns* t = nullptr;
  for (const auto& table : snapshot->tables) {
    if (table.table.schema == database_ && table.table.name == "t") t = &table;
  }
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->columns.size(), 7u);
  EXPECT_EQ(t->columns[2].value_class, ValueClass::Text);
  EXPECT_EQ(t->columns[0].pk_ordinal, std::optional<std::uint16_t>(1));
  bool key_found = false;
  // A foreign key is recorded under the table that declares it, t, and not under p, which it
  // refers to.
  for (const auto& key : snapshot->foreign_keys) key_found |= key.schema == database_ && key.table == "t";
  EXPECT_TRUE(key_found);

  auto labels = run(engine().enum_labels(TableRef{database_, "t"}));
  ASSERT_TRUE(labels) << debug_string(labels.error());
  // Both ENUM and SET columns have labels; the other columns of t are left out of the map.
  EXPECT_EQ(*labels, (EnumLabels{{"size", {"s", "m", "it's"}}, {"tags", {"x", "y"}}}));
  // Unlike grid_columns, an unknown table gives an empty map here and no error.
  auto none = run(engine().enum_labels(TableRef{database_, "nope"}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// MariaDB fills an information_schema table that it reads inside a join
// from every table on the server, and joins it by a scan: on a server of
// thousands of tables one grid's columns took a tenth of a second, and the
// snapshot of every table's columns seconds. Its plan says which readings
// open every table ("Scanned all databases") and which join by a scan.
TEST_F(MySqlCatalogTest, TheColumnReadingsReadTheKeysOfTheirTablesOnceAndByTheirNames) {
  exec({"CREATE TABLE t (a INT PRIMARY KEY, b INT)"});
  auto connection = run(MySqlConnection::connect(options()));
  ASSERT_TRUE(connection) << connection.error().display;
  // The EXPLAIN below is sent as one plain string, so the parameters have to be written into the
  // query first. That step takes an open connection, which is why the connection is closed only
  // afterwards.
  const auto grid = mysql_inline_catalog_params(*connection, mysql_grid_columns_sql,
                                                mysql_grid_columns_params(TableRef{database_, "t"}));
  connection->close();
  ASSERT_TRUE(grid);
  // Each reading has its own unwanted mark. The grid's columns concern one table, so no step may
  // open every database. The snapshot covers every table anyway, so for it only joining by a scan
  // is ruled out.
  const std::pair<std::string, const char*> readings[] = {{*grid, "Scanned all databases"},
                                                          {mysql_all_columns_sql, "join buffer"}};
  for (const auto& [sql, unwanted] : readings) {
    const auto plan = rows("EXPLAIN " + sql);
    // An empty plan would let the loop below pass without checking anything.
    ASSERT_FALSE(plan.empty()) << sql;
    for (const auto& step : plan) {
      // The plan's last column is Extra, on MariaDB and MySQL alike.
      ASSERT_GT(step.size(), 2u);
      const std::string extra = step.back().value_or("");
      // The third column of the plan is the table the step reads; it is printed to show which step
      // went wrong.
      EXPECT_EQ(extra.find(unwanted), std::string::npos) << step[2].value_or("") << ": " << extra;
    }
  }
}

// MyISAM and Aria cannot roll back a batch that fails halfway. A view is refused even when its
// table is InnoDB, and a missing table gets the same refusal as the rest.
TEST_F(MySqlCatalogTest, OnlyInnoDbTablesTakeAnAtomicEditBatch) {
  exec({"CREATE TABLE i (a INT) ENGINE=InnoDB", "CREATE TABLE m (a INT) ENGINE=MyISAM",
        "CREATE TABLE r (a INT) ENGINE=Aria", "CREATE VIEW v AS SELECT a FROM i"});
  EXPECT_TRUE(run(engine().check_atomic_edits(TableRef{database_, "i"})));
  for (const char* table : {"m", "r", "v", "nope"}) {
    auto refused = run(engine().check_atomic_edits(TableRef{database_, table}));
    ASSERT_FALSE(refused) << table;
    EXPECT_EQ(refused.error().message, "This table cannot save an atomic edit batch");
    EXPECT_EQ(refused.error().hint, "Staged saves require InnoDB. Other storage engines may keep partial writes. "
                                    "Your draft is retained.");
  }
}

}  // namespace
}  // namespace vesk::core
