// MySQL and MariaDB table structures and foreign keys: key parts of
// indexes, constraints with their definitions, CHECK clauses, comments,
// triggers, views, and foreign keys in both directions.

#include "core/engines/mysql/mysql_table_structure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/engines/mysql/mysql_foreign_keys.h"
#include "mysql_test_database.h"

namespace vesk::core {
namespace {

using test::run;

TEST(MySqlIndexKeyExpression, ColumnPrefixDirectionOrTheServersExpression) {
  EXPECT_EQ(mysql_index_key_expression("c", std::nullopt, 10, true), "`c`(10) DESC");
  EXPECT_EQ(mysql_index_key_expression("a`b", std::nullopt, std::nullopt, false), "`a``b`");
  // MySQL 8 reports a functional key part by its expression alone.
  EXPECT_EQ(mysql_index_key_expression(std::nullopt, "(lower(`name`))", std::nullopt, true), "(lower(`name`))");
  EXPECT_EQ(mysql_index_key_expression(std::nullopt, std::nullopt, std::nullopt, false), "``");
}

TEST(MySqlIndexRows, AFunctionalKeyPartOfMySql8KeepsTheServersExpression) {
  // SHOW INDEX rows as MySQL 8 sends them, with its Expression column.
  MySqlRows rows;
  const int text = 253;
  const int integer = 8;
  for (const auto& [name, type] : std::vector<std::pair<const char*, int>>{
           {"Table", text}, {"Non_unique", integer}, {"Key_name", text}, {"Seq_in_index", integer},
           {"Column_name", text}, {"Collation", text}, {"Sub_part", integer}, {"Index_type", text},
           {"Expression", text}}) {
    rows.columns.push_back(MySqlColumn{name, name, "", "", "", type, 0, 33});
  }
  using Cell = std::optional<std::string>;
  rows.rows = {
      {Cell("t"), Cell("0"), Cell("PRIMARY"), Cell("1"), Cell("id"), Cell("A"), std::nullopt, Cell("BTREE"),
       std::nullopt},
      {Cell("t"), Cell("1"), Cell("fx"), Cell("1"), std::nullopt, Cell("D"), std::nullopt, Cell("BTREE"),
       Cell("(lower(`name`))")},
      {Cell("t"), Cell("1"), Cell("fx"), Cell("2"), Cell("name"), Cell("A"), Cell("5"), Cell("BTREE"),
       std::nullopt},
  };
  std::vector<TableIndex> indexes;
  ASSERT_TRUE(add_mysql_index_rows(rows, indexes));
  ASSERT_EQ(indexes.size(), 2u);
  EXPECT_TRUE(indexes[0].primary && indexes[0].unique);
  EXPECT_EQ(indexes[1].keys, (std::vector<IndexKey>{IndexKey{"(lower(`name`))", std::nullopt, true, false},
                                                    IndexKey{"`name`(5)", "name", false, false}}));
  EXPECT_FALSE(indexes[1].unique);

  rows.rows[0][1] = "not a number";
  std::vector<TableIndex> unread;
  EXPECT_FALSE(add_mysql_index_rows(rows, unread));
}

TEST(MySqlForeignKeyGrouping, RowsOfOneKeyBecomeOneRecord) {
  // Rows as a MySQL server sends them for a composite key and two keys of
  // one name on two tables.
  MySqlRows rows;
  for (const char* name : {"name", "s", "t", "c", "rs", "rt", "rc", "ur", "dr"}) {
    rows.columns.push_back(MySqlColumn{name, name, "", "", "", 253, 0, 33});
  }
  const auto row = [](std::string name, std::string table, std::string column, std::string ref_column) {
    return std::vector<std::optional<std::string>>{name, "db", table, column, "db", "p", ref_column, "CASCADE",
                                                   "RESTRICT"};
  };
  rows.rows = {row("fk", "a", "x", "k1"), row("fk", "a", "y", "k2"), row("fk", "b", "x", "k1")};
  auto keys = group_mysql_foreign_keys(rows);
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0].columns, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ((*keys)[0].ref_columns, (std::vector<std::string>{"k1", "k2"}));
  EXPECT_EQ((*keys)[0].definition,
            "FOREIGN KEY (`x`, `y`) REFERENCES `db`.`p` (`k1`, `k2`) ON DELETE RESTRICT ON UPDATE CASCADE");
  EXPECT_EQ((*keys)[1].table, "b");

  rows.rows[0][1].reset();
  auto unreadable = group_mysql_foreign_keys(rows);
  ASSERT_FALSE(unreadable);
}

using MySqlTableStructureTest = test_mysql::MySqlDatabaseTest;

TEST_F(MySqlTableStructureTest, TablesWithTheirIndexesConstraintsKeysAndTriggers) {
  exec({"CREATE TABLE p (k1 INT, k2 INT, PRIMARY KEY (k1, k2)) COMMENT 'parents'",
        "CREATE TABLE c (id INT AUTO_INCREMENT PRIMARY KEY COMMENT 'the id', a INT, b INT, "
        "name VARCHAR(40) COLLATE utf8mb4_bin DEFAULT '', price INT CHECK (price > 0), "
        "doubled INT AS (a * 2) VIRTUAL, "
        "KEY named (a, name(10) DESC), CONSTRAINT to_p FOREIGN KEY (a, b) REFERENCES p (k1, k2) ON DELETE CASCADE)",
        "CREATE TRIGGER c_check BEFORE INSERT ON c FOR EACH ROW SET NEW.b = NEW.b",
        "CREATE VIEW v AS SELECT id, name FROM c"});
  // Foreign-key names are unique within a database: the second to_p lives next door.
  const std::string next_door = database_ + "_b";
  admin({"DROP DATABASE IF EXISTS `" + next_door + "`", "CREATE DATABASE `" + next_door + "`",
         "CREATE TABLE `" + next_door + "`.other (a INT, b INT, CONSTRAINT to_p FOREIGN KEY (a, b) REFERENCES `" +
             database_ + "`.p (k1, k2))"});
  auto structure = run(engine().table_structure(TableRef{database_, "c"}));
  ASSERT_TRUE(structure) << debug_string(structure.error());
  EXPECT_FALSE(structure->is_view);
  EXPECT_EQ(structure->comment, std::nullopt);
  ASSERT_EQ(structure->columns.size(), 6u);
  const StructureColumn& id = structure->columns[0];
  EXPECT_EQ(id.identity, std::optional<std::string>("AUTO_INCREMENT"));
  EXPECT_EQ(id.comment, std::optional<std::string>("the id"));
  EXPECT_EQ(id.pk_ordinal, std::optional<std::uint16_t>(1));
  EXPECT_EQ(structure->columns[3].default_value, std::optional<std::string>("''"));
  EXPECT_EQ(structure->columns[3].collation, std::optional<std::string>("utf8mb4_bin"));
  EXPECT_EQ(structure->columns[1].extra, std::nullopt);
  EXPECT_EQ(structure->columns[5].generation_expression, std::optional<std::string>("`a` * 2"));
  EXPECT_TRUE(structure->columns[5].generated);
  ASSERT_TRUE(structure->definition);
  EXPECT_TRUE(structure->definition->starts_with("CREATE TABLE `c`"));

  const TableIndex* named = nullptr;
  const TableIndex* primary = nullptr;
  for (const auto& index : structure->indexes) {
    if (index.name == "named") named = &index;
    if (index.name == "PRIMARY") primary = &index;
  }
  ASSERT_NE(named, nullptr);
  ASSERT_EQ(named->keys.size(), 2u);
  EXPECT_EQ(named->keys[1].expression, "`name`(10) DESC");
  EXPECT_TRUE(named->keys[1].descending);
  EXPECT_EQ(named->keys[1].column, std::optional<std::string>("name"));
  EXPECT_FALSE(named->unique);
  ASSERT_NE(primary, nullptr);
  EXPECT_TRUE(primary->primary && primary->unique && primary->constraint_owned);

  std::vector<std::pair<std::string, std::string>> constraints;
  for (const auto& constraint : structure->constraints) constraints.emplace_back(constraint.name, constraint.definition);
  EXPECT_EQ(constraints, (std::vector<std::pair<std::string, std::string>>{
                             {"price", "CHECK (`price` > 0)"},
                             {"PRIMARY", "PRIMARY KEY (`id`)"},
                             {"to_p", "FOREIGN KEY (`a`, `b`) REFERENCES `" + database_ +
                                          "`.`p` (`k1`, `k2`) ON DELETE CASCADE ON UPDATE RESTRICT"}}));
  ASSERT_EQ(structure->foreign_keys.size(), 1u);
  EXPECT_TRUE(structure->incoming_foreign_keys.empty());
  ASSERT_EQ(structure->triggers.size(), 1u);
  EXPECT_EQ(structure->triggers[0].name, "c_check");
  EXPECT_NE(structure->triggers[0].definition.find("SET NEW.b = NEW.b"), std::string::npos);

  // Both tables' keys named to_p point at p and stay two records.
  auto parent = run(engine().table_structure(TableRef{database_, "p"}));
  ASSERT_TRUE(parent) << debug_string(parent.error());
  EXPECT_EQ(parent->comment, std::optional<std::string>("parents"));
  ASSERT_EQ(parent->incoming_foreign_keys.size(), 2u);
  EXPECT_EQ(parent->incoming_foreign_keys[0].table, "c");
  EXPECT_EQ(parent->incoming_foreign_keys[1].table, "other");
  EXPECT_EQ(parent->incoming_foreign_keys[1].name, "to_p");
  auto all_keys = run(engine().foreign_keys());
  ASSERT_TRUE(all_keys);
  std::size_t mine = 0;
  for (const auto& key : *all_keys) mine += key.name == "to_p" && key.ref_schema == database_ ? 1 : 0;
  EXPECT_EQ(mine, 2u);

  auto view = run(engine().table_structure(TableRef{database_, "v"}));
  ASSERT_TRUE(view) << debug_string(view.error());
  EXPECT_TRUE(view->is_view);
  EXPECT_TRUE(view->indexes.empty());
  EXPECT_EQ(view->columns.size(), 2u);
  ASSERT_TRUE(view->definition);
  EXPECT_NE(view->definition->find("VIEW `v`"), std::string::npos);

  auto missing = run(engine().table_structure(TableRef{database_, "nope"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
  admin({"DROP DATABASE `" + next_door + "`"});
}

TEST_F(MySqlTableStructureTest, OneCompoundReadingFindsWhatOneStatementAtATimeFinds) {
  // Odd names (a quote, a backslash, a backtick) go into the compound
  // statement as escaped literals and quoted identifiers; triggers come from
  // its cursor, in name order.
  const std::string table = "it's \\ `odd`";
  const std::string quoted = "`it's \\ ``odd```";
  exec({"CREATE TABLE p (k INT PRIMARY KEY)",
        "CREATE TABLE " + quoted + " (id INT PRIMARY KEY, k INT, qty INT, "
        "CONSTRAINT qty_positive CHECK (qty > 0), UNIQUE KEY twice (k, qty), CONSTRAINT to_p FOREIGN KEY (k) "
        "REFERENCES p (k))",
        "CREATE TABLE child (id INT PRIMARY KEY, up INT, CONSTRAINT to_odd FOREIGN KEY (up) REFERENCES " + quoted +
            " (id))",
        "CREATE TRIGGER `b``tick` BEFORE INSERT ON " + quoted + " FOR EACH ROW SET NEW.qty = NEW.qty",
        "CREATE TRIGGER a_first BEFORE UPDATE ON " + quoted + " FOR EACH ROW SET NEW.k = NEW.k",
        "CREATE VIEW v AS SELECT id, qty FROM " + quoted});
  auto connection = run(MySqlConnection::connect(options()));
  ASSERT_TRUE(connection) << connection.error().display;

  for (const std::string& name : {table, std::string("v"), std::string("p")}) {
    SCOPED_TRACE(name);
    auto compound = run(load_mysql_table_structure_on(*connection, TableRef{database_, name}, true));
    ASSERT_TRUE(compound) << debug_string(compound.error());
    auto one_by_one = run(load_mysql_table_structure_on(*connection, TableRef{database_, name}, false));
    ASSERT_TRUE(one_by_one) << debug_string(one_by_one.error());
    EXPECT_EQ(*compound, *one_by_one);
  }
  auto odd = run(load_mysql_table_structure_on(*connection, TableRef{database_, table}, true));
  ASSERT_TRUE(odd);
  ASSERT_EQ(odd->triggers.size(), 2u);
  EXPECT_EQ(odd->triggers[0].name, "a_first");
  EXPECT_EQ(odd->triggers[1].name, "b`tick");
  EXPECT_NE(odd->triggers[1].definition.find("NEW.qty = NEW.qty"), std::string::npos);
  EXPECT_EQ(odd->incoming_foreign_keys.size(), 1u);
  EXPECT_EQ(odd->constraints.size(), 4u);
  auto missing = run(load_mysql_table_structure_on(*connection, TableRef{database_, "nope"}, true));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);

  // A statement asked to go first runs before the reading, which still
  // finds the same; a failing one fails the reading.
  const auto before_read = [&](const std::string& first) -> std::optional<std::string> {
    auto read = run(load_mysql_table_structure_on(*connection, TableRef{database_, table}, true, first));
    if (!read) return std::nullopt;
    EXPECT_EQ(read->columns, odd->columns) << first;
    EXPECT_EQ(read->triggers, odd->triggers) << first;
    auto seen = run(connection->query_params("SELECT @vesk_first", {}));
    EXPECT_TRUE(seen && seen->rows.size() == 1 && seen->rows[0][0]) << first;
    return seen && seen->rows.size() == 1 ? seen->rows[0][0].value_or("") : "";
  };
  EXPECT_EQ(before_read("SET @vesk_first = 'with the block'"), "with the block");
  EXPECT_EQ(before_read("SET SESSION max_statement_time = 'never'"), std::nullopt);

  // Under an Oracle sql_mode the server parses no compound statement of
  // this form: the statements then go one at a time (the server writes the
  // CHECK clauses with that mode's quotes), the first one alone ahead.
  ASSERT_TRUE(run(connection->execute("SET SESSION sql_mode = 'ORACLE'")));
  auto oracle = run(load_mysql_table_structure_on(*connection, TableRef{database_, table}, true));
  ASSERT_TRUE(oracle) << debug_string(oracle.error());
  EXPECT_EQ(oracle->columns, odd->columns);
  EXPECT_EQ(oracle->indexes, odd->indexes);
  EXPECT_EQ(oracle->triggers, odd->triggers);
  EXPECT_EQ(oracle->incoming_foreign_keys, odd->incoming_foreign_keys);
  EXPECT_EQ(before_read("SET @vesk_first = 'alone'"), "alone");
  EXPECT_EQ(before_read("SET SESSION max_statement_time = 'never'"), std::nullopt);

  connection->close();
}

}  // namespace
}  // namespace vesk::core
