/*
 * Turns a foreign key and one row's values into a link to the rows at the key's other end, and
 * checks either the link's target or the sentence that says why it has none. Two builders supply a
 * fixed table layout, and the tests vary the key, the cells, the direction, the engine and the
 * table list. Reasons are compared as whole sentences, so a change of wording in
 * follow_relationship fails here just as a change of logic does. The tests open no connection.
 */
#include "engine/references/row_references.h"

#include <gtest/gtest.h>

#include "core/dialect/cell_texts.h"

namespace vesk::engine {
namespace {

constexpr std::nullopt_t NUL = std::nullopt;

// The owning side is fixed at public.orders; a test that needs another owner overwrites those
// fields afterwards. The two column lists pair up by position, and their lengths may differ, which
// is how a case builds incomplete metadata.
core::TableForeignKey key(std::vector<std::string> columns, std::string ref_table,
                          std::vector<std::string> ref_columns, std::string ref_schema = "public") {
  core::TableForeignKey fk;
  fk.name = "fk";
  fk.schema = "public";
  fk.table = "orders";
  fk.columns = std::move(columns);
  fk.ref_schema = std::move(ref_schema);
  fk.ref_table = std::move(ref_table);
  fk.ref_columns = std::move(ref_columns);
  return fk;
}

// Cells are matched to columns by position, so a row lists its values in this order: {"1", "2",
// "eu", "n"} means id 1, customer 2, region eu.
ReferenceContext context(RowValues row, core::EngineKind engine = core::EngineKind::Postgres) {
  ReferenceContext c;
  c.engine = engine;
  c.database = "shop";
  c.columns = {"id", "customer", "region", "note"};
  c.row = std::move(row);
  return c;
}

TEST(OtherTableLabel, PlainNameWhereTheSessionReadsItSo) {
  struct Case {
    core::EngineKind engine;
    std::string_view schema;
    std::string_view label;
  };
  // The schema left out differs by engine: public on PostgreSQL, the connection's own database
  // (shop) on MySQL, main on SQLite.
  const Case cases[] = {
      {core::EngineKind::Postgres, "public", "orders"}, {core::EngineKind::Postgres, "sales", "sales.orders"},
      {core::EngineKind::MySql, "shop", "orders"},      {core::EngineKind::MySql, "other", "other.orders"},
      {core::EngineKind::Sqlite, "main", "orders"},
  };
  for (const Case& c : cases) EXPECT_EQ(other_table_label(c.engine, "shop", c.schema, "orders"), c.label) << c.schema;
}

TEST(FollowRelationship, ReasonsInTheirOrderAndTheTarget) {
  // The leading zero byte is added by length, because a string built from a plain literal would
  // end at that byte.
  const std::string binary = std::string(1, '\0') + "vesk-binary:0a0b";
  const std::string cut = core::cut_cell_text(6000, "abc");
  struct Case {
    core::TableForeignKey fk;
    RowValues row;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {key({}, "customers", {}), {"1", "2", "eu", "n"}, "This relationship no longer matches the table. Refresh the structure."},
      {key({"gone"}, "customers", {"id"}), {"1", "2", "eu", "n"},
       "This relationship no longer matches the table. Refresh the structure."},
      {key({"customer", "region"}, "customers", {"id", "region"}), {"1", NUL, NUL, "n"},
       "customer, region is empty on this row, so it points to no row."},
      {key({"customer", "region"}, "customers", {"id"}), {"1", "2", "eu", "n"},
       "This relationship's key metadata is incomplete"},
      {key({"customer"}, "customers", {"id"}), {"1", cut, "eu", "n"},
       "The value of customer is too long to follow from the grid."},
      {key({"customer"}, "customers", {"id"}), {"1", binary, "eu", "n"},
       "Binary references cannot be followed safely in the data browser"},
      {key({"customer", "region"}, "customers", {"id", "region"}), {"1", "2", "eu", "n"}, std::nullopt},
  };
  for (const Case& c : cases) {
    const RelationshipLink link = follow_relationship(context(c.row), LinkDirection::Outgoing, c.fk);
    EXPECT_EQ(link.reason, c.reason) << c.fk.columns.size();
    // With a row present, a link has either a target or a reason, not both and not neither.
    EXPECT_EQ(link.target.has_value(), !c.reason.has_value());
  }
  // The filters take the names of the referenced columns and the values of the key's own columns:
  // customer 2 becomes id = 2, and region eu becomes area = eu.
  const RelationshipLink link = follow_relationship(
      context({"1", "2", "eu", "n"}), LinkDirection::Outgoing, key({"customer", "region"}, "customers", {"id", "area"}));
  ASSERT_TRUE(link.target);
  EXPECT_EQ(*link.target, (LinkTarget{"public", "customers", {{"id", "2"}, {"area", "eu"}}}));
  EXPECT_EQ(link.other_label, "customers");
  // This context carries no table list, so the other table's name is accepted as it stands.
  EXPECT_FALSE(follow_relationship(context({"1", "2", "eu", "n"}), LinkDirection::Outgoing,
                                   key({"customer"}, "c", {"id"}))
                   .reason);
}

TEST(FollowRelationship, IncomingLinksAndTheTableList) {
  // Another table's key pointing at this one: this side is the referenced
  // columns.
  core::TableForeignKey incoming = key({"order_id"}, "orders", {"id"});
  incoming.schema = "public";
  // The key now belongs to lines and refers to orders, so the row's id 7 turns into the filter
  // order_id = 7 on lines.
  incoming.table = "lines";
  ReferenceContext c = context({"7", "2", "eu", "n"});
  RelationshipLink link = follow_relationship(c, LinkDirection::Incoming, incoming);
  EXPECT_EQ(link.columns, std::vector<std::string>{"id"});
  EXPECT_EQ(link.other_name, "lines");
  ASSERT_TRUE(link.target);
  EXPECT_EQ(link.target->filters, (std::vector<LinkFilter>{{"order_id", "7"}}));

  c.row = RowValues{NUL, "2", "eu", "n"};
  EXPECT_EQ(follow_relationship(c, LinkDirection::Incoming, incoming).reason,
            "id is empty on this row, so no row points here.");

  // With a table list the other table must be in it; SQLite matches its
  // name ignoring ASCII case and takes the list's spelling.
  c = context({"1", "2", "eu", "n"}, core::EngineKind::Sqlite);
  c.tables = std::vector<core::TableEntry>{{"main", "Customers"}};
  link = follow_relationship(c, LinkDirection::Outgoing, key({"customer"}, "CUSTOMERS", {"id"}, "main"));
  ASSERT_TRUE(link.target) << link.reason.value_or("");
  EXPECT_EQ(link.target->name, "Customers");
  // PostgreSQL compares names exactly, so customers does not match the listed Customers, although
  // SQLite accepted CUSTOMERS just above.
  c.engine = core::EngineKind::Postgres;
  c.tables = std::vector<core::TableEntry>{{"public", "Customers"}};
  EXPECT_EQ(follow_relationship(c, LinkDirection::Outgoing, key({"customer"}, "customers", {"id"})).reason,
            "The table customers is not in this database. Refresh the table list.");

  // Without a row a link has neither target nor reason.
  c.row.reset();
  // The list still lacks customers, yet that reason is not given: the missing row decides first.
  link = follow_relationship(c, LinkDirection::Outgoing, key({"customer"}, "customers", {"id"}));
  EXPECT_FALSE(link.target);
  EXPECT_FALSE(link.reason);
}

}  // namespace
}  // namespace vesk::engine
