/*
 * Checks the helpers around TableStructure: equality, construction, the not-found error,
 * constraint kinds and quoted name lists, plus the ordering of EnumLabels. The equality tests
 * start from the structure that orders builds, alter a fresh copy and compare it with an unchanged
 * one. What counts as a difference is therefore fixed by the list of changes and by the definition
 * texts compared here.
 */
#include "core/catalog/table_structure.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/catalog/engine_records.h"
#include "core/engine/engine_records_fwd.h"

namespace vesk::core {
namespace {

// Baseline for the equality tests. The changes address its parts by index, so it must keep two
// columns, two indexes and at least one foreign key in each direction.
TableStructure orders() {
  TableStructure s = new_table_structure({"public", "orders"}, false);
  s.columns.push_back({.name = "id", .declared = "integer", .value_class = ValueClass::Integer, .nullable = false,
                       .pk_ordinal = 1, .identity = "BY DEFAULT"});
  s.columns.push_back({.name = "note", .declared = "text", .comment = "free text"});
  s.indexes.push_back({.name = "orders_pkey", .method = "btree", .keys = {{"id", "id"}}, .unique = true,
                       .primary = true, .constraint_owned = true});
  s.indexes.push_back({.name = "orders_note", .method = "btree", .keys = {{"note", "note"}}});
  s.triggers.push_back({"audit", "CREATE TRIGGER audit ..."});
  // The key refers back to its own table, so the same value is valid both as an outgoing and as an
  // incoming key.
  TableForeignKey self{.name = "parent", .schema = "public", .table = "orders", .columns = {"id"},
                       .ref_schema = "public", .ref_table = "orders", .ref_columns = {"id"}};
  s.foreign_keys.push_back(self);
  s.incoming_foreign_keys.push_back(self);
  return s;
}

TEST(TableStructure, EveryFieldTakesPartInEquality) {
  const TableStructure base = orders();
  EXPECT_TRUE(table_structure_eq(base, orders()));

  // Order counts as well as content: swapping the two indexes makes the structures differ. The
  // comment case sets an empty string where the baseline has no value, so an absent comment and an
  // empty one must not compare equal.
  const std::pair<const char*, std::function<void(TableStructure&)>> changes[] = {
      {"index order", [](TableStructure& s) { std::swap(s.indexes[0], s.indexes[1]); }},
      {"one more trigger", [](TableStructure& s) { s.triggers.push_back({"t2", "CREATE TRIGGER t2"}); }},
      {"column comment", [](TableStructure& s) { s.columns[1].comment = "changed"; }},
      {"comment absent vs empty", [](TableStructure& s) { s.comment = ""; }},
      {"identity kind", [](TableStructure& s) { s.columns[0].identity = "ALWAYS"; }},
      {"incoming key dropped", [](TableStructure& s) { s.incoming_foreign_keys.clear(); }},
      {"key descending", [](TableStructure& s) { s.indexes[1].keys[0].descending = true; }},
      {"fk action", [](TableStructure& s) { s.foreign_keys[0].delete_action = "CASCADE"; }},
      {"view flag", [](TableStructure& s) { s.is_view = true; }},
  };
  for (const auto& [what, change] : changes) {
    // A fresh copy for each change keeps the changes from adding up; otherwise one detected
    // difference would hide a later field that equality ignores.
    TableStructure other = orders();
    change(other);
    EXPECT_FALSE(table_structure_eq(base, other)) << what;
  }
}

// MySQL's CREATE TABLE text carries the next AUTO_INCREMENT value, which
// every insert moves; the rest of the text, its other options included,
// still counts.
TEST(TableStructure, TheNextAutoIncrementValueIsNoChange) {
  // The column attribute AUTO_INCREMENT has no "=" and belongs to this shared part, so it is the
  // same in the texts compared below.
  const std::string head = "CREATE TABLE `t` (\n  `id` int(11) NOT NULL AUTO_INCREMENT,\n  PRIMARY KEY (`id`)\n)";
  // Returns the baseline with head plus the given table options as its definition, so two results
  // can differ in the options alone.
  const auto with = [&](const std::string& options) {
    TableStructure s = orders();
    s.definition = head + options;
    return s;
  };
  const TableStructure base = with(" ENGINE=InnoDB AUTO_INCREMENT=3 DEFAULT CHARSET=latin1");
  // The values 3 and 412 differ, yet the structures are equal because the number is left out of
  // the comparison.
  EXPECT_TRUE(table_structure_eq(base, with(" ENGINE=InnoDB AUTO_INCREMENT=412 DEFAULT CHARSET=latin1")));
  // A text without the option equals one with it, so the option is ignored as a whole and not just
  // its number.
  EXPECT_TRUE(table_structure_eq(base, with(" ENGINE=InnoDB DEFAULT CHARSET=latin1")));
  EXPECT_FALSE(table_structure_eq(base, with(" ENGINE=InnoDB AUTO_INCREMENT=3 DEFAULT CHARSET=utf8mb4")));
  EXPECT_FALSE(table_structure_eq(base, with(" ENGINE=Aria AUTO_INCREMENT=3 DEFAULT CHARSET=latin1")));
  // Only the option: the same words elsewhere are text like any other.
  EXPECT_FALSE(table_structure_eq(with(" ENGINE=InnoDB COMMENT=' AUTO_INCREMENT=1'"),
                                  with(" ENGINE=InnoDB COMMENT=' AUTO_INCREMENT=2'")));
  // A missing definition is not the same as one whose text differs merely in the ignored option.
  TableStructure absent = base;
  absent.definition.reset();
  EXPECT_FALSE(table_structure_eq(base, absent));
}

TEST(TableStructure, NewStructureCopiesTheNameAndIsEmpty) {
  // The name holds a dot and double quotes to show that it is copied raw, neither split into parts
  // nor quoted.
  const TableStructure s = new_table_structure({"s", "a.b \"c\""}, true);
  EXPECT_EQ(s.schema, "s");
  EXPECT_EQ(s.name, "a.b \"c\"");
  EXPECT_TRUE(s.is_view);
  EXPECT_TRUE(s.columns.empty() && s.indexes.empty() && s.constraints.empty() && s.triggers.empty());
  // Both are optionals without a value here, which equality tells apart from empty strings.
  EXPECT_FALSE(s.definition || s.comment);
}

TEST(TableStructure, NotFoundErrorJoinsTheRawNames) {
  const VeskError error = table_not_found_error({"s", "a.b"});
  EXPECT_EQ(error.kind, ErrorKind::NotFound);
  EXPECT_EQ(error.message, "That table does not exist");
  // The parts are joined with a dot and no quoting, so the dot inside "a.b" looks like a
  // separator. The text is for display and cannot be split back into schema and name.
  EXPECT_EQ(error.detail, "s.a.b");
  EXPECT_FALSE(error.hint || error.line || error.column || error.host_key || error.server);
}

// Short codes and full words both map to a kind, but the match is exact: "P", "primary key" and
// "PRIMARY  KEY" with two spaces fall to Other. So does unknown or empty text, which means the
// function has a result for any input and never fails.
TEST(TableStructure, ConstraintKindFromText) {
  const std::pair<const char*, ConstraintKind> cases[] = {
      {"p", ConstraintKind::PrimaryKey},   {"PRIMARY KEY", ConstraintKind::PrimaryKey},
      {"u", ConstraintKind::Unique},       {"UNIQUE", ConstraintKind::Unique},
      {"f", ConstraintKind::ForeignKey},   {"FOREIGN KEY", ConstraintKind::ForeignKey},
      {"c", ConstraintKind::Check},        {"CHECK", ConstraintKind::Check},
      {"x", ConstraintKind::Exclusion},    {"t", ConstraintKind::Other},
      {"n", ConstraintKind::Other},        {"primary key", ConstraintKind::Other},
      {"P", ConstraintKind::Other},        {"PRIMARY  KEY", ConstraintKind::Other},
      {"", ConstraintKind::Other},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(constraint_kind_from_text(text), kind) << text;
}

// Just the dialect's own quote character is doubled. In MySQL b`c becomes `b``c` while d"e keeps
// its single quote; in PostgreSQL it is the other way round. An empty list gives an empty string
// with no separator.
TEST(TableStructure, JoinQuotedIdents) {
  const std::vector<std::string> names = {"a", "b`c", "d\"e"};
  EXPECT_EQ(join_quoted_idents(SqlDialect::MySql, names), "`a`, `b``c`, `d\"e`");
  EXPECT_EQ(join_quoted_idents(SqlDialect::Postgres, names), "\"a\", \"b`c\", \"d\"\"e\"");
  EXPECT_EQ(join_quoted_idents(SqlDialect::Sqlite, {}), "");
}

// The labels go in out of order and must come out by byte value: "B" is 0x42, "a" is 0x61, and the
// first byte of the last name is 0xC3. An order that ignores case would put "a" before "B", and
// comparing bytes as signed values would move 0xC3 to the front.
TEST(EngineRecords, EnumLabelsAreInByteOrder) {
  EnumLabels labels;
  labels["ab"] = {"x"};
  labels["a"] = {"y"};
  labels["B"] = {"z"};
  labels["\xC3\xA9"] = {"w"};
  std::vector<std::string> order;
  for (const auto& [name, _] : labels) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "ab", "\xC3\xA9"}));
}

}  // namespace
}  // namespace vesk::core
