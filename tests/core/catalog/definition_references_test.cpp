/*
 * Checks that definition_references finds the tables and objects named in SQL definition texts and
 * records them in both directions. The tests build entries through entry, which puts each one in
 * schema "main", and change the schema where a case needs another one. The call writes into the
 * vector it is given, so the expectations read dependencies and dependents back from the same
 * objects as "schema.name" keys.
 */
#include "core/catalog/definition_references.h"

#include <gtest/gtest.h>

namespace vesk::core {
namespace {

using Keys = std::vector<std::string>;

ObjectEntry entry(ObjectKind kind, std::string name, std::string definition) {
  ObjectEntry e;
  e.object = {.kind = kind, .schema = "main", .name = std::move(name)};
  e.definition = std::move(definition);
  return e;
}

TEST(DefinitionReferences, TablesAndObjectsInBothDirections) {
  std::vector<ObjectEntry> objects = {
      entry(ObjectKind::Trigger, "orders_audit",
            "CREATE TRIGGER orders_audit AFTER INSERT ON orders BEGIN INSERT INTO log SELECT * FROM big_orders; END"),
      entry(ObjectKind::View, "big_orders",
            "CREATE VIEW big_orders AS SELECT * FROM \"Orders\" WHERE total > 100 -- customers\n"
            "AND note <> 'customers'"),
      // Names itself and a table of its own name: neither counts.
      entry(ObjectKind::View, "log", "CREATE VIEW log AS SELECT * FROM log"),
  };
  const std::vector<TableEntry> tables = {{"main", "orders"}, {"main", "customers"}, {"main", "log"}};
  definition_references(objects, tables, SqlDialect::Sqlite);

  // Tables come first, in table order; an object key already listed is not repeated.
  EXPECT_EQ(objects[0].dependencies, (Keys{"main.orders", "main.log", "main.big_orders"}));
  // A quoted identifier counts after unquoting; names in strings and comments do not.
  EXPECT_EQ(objects[1].dependencies, (Keys{"main.orders"}));
  // The view's own key and the table's key are both "main.log", so the name in its FROM clause
  // counts as the view itself.
  EXPECT_EQ(objects[2].dependencies, Keys{});

  // The trigger's name occurs in its own text alone, and naming oneself adds no dependent.
  EXPECT_EQ(objects[0].dependents, Keys{});
  EXPECT_EQ(objects[1].dependents, (Keys{"main.orders_audit"}));
  // The trigger lists "main.log" once, for the table, yet the view with that same key still gets
  // the trigger as a dependent.
  EXPECT_EQ(objects[2].dependents, (Keys{"main.orders_audit"}));
}

TEST(DefinitionReferences, MatchesNamesWithoutTheirSchema) {
  std::vector<ObjectEntry> objects = {
      entry(ObjectKind::View, "v", "CREATE VIEW v AS SELECT * FROM `shop`.`Items` JOIN other.items USING (id)")};
  objects[0].object.schema = "shop";
  const std::vector<TableEntry> tables = {{"shop", "items"}, {"other", "items"}, {"shop", "stock"}};
  definition_references(objects, tables, SqlDialect::MySql);
  // `Items` matches the table items although the case differs, and shop.stock stays out because
  // the text never names it.
  EXPECT_EQ(objects[0].dependencies, (Keys{"shop.items", "other.items"}));
}

TEST(DefinitionReferences, ABareNameCountsOnlyInTheObjectsOwnSchema) {
  std::vector<ObjectEntry> objects = {
      entry(ObjectKind::Procedure, "p", "CREATE PROCEDURE p() SELECT a, b FROM t JOIN archive . `Old` USING (a)"),
      entry(ObjectKind::View, "a", "CREATE VIEW a AS SELECT 1")};
  objects[0].object.schema = "shop";
  objects[1].object.schema = "elsewhere";
  // Another database's tables named like the procedure's columns.
  const std::vector<TableEntry> tables = {{"shop", "t"}, {"elsewhere", "a"}, {"elsewhere", "b"},
                                          {"archive", "old"}, {"archive", "t"}};
  definition_references(objects, tables, SqlDialect::MySql);
  // Bare t resolves to shop.t and not to archive.t, since the procedure lives in shop. The
  // qualified name reaches archive.old despite the spaces around the dot, the quotes and the
  // capital letter.
  EXPECT_EQ(objects[0].dependencies, (Keys{"shop.t", "archive.old"}));
  EXPECT_EQ(objects[1].dependents, Keys{});
}

}  // namespace
}  // namespace vesk::core
