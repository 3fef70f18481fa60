// A new-table draft's checks and the create-table change it asks for.

#include <gtest/gtest.h>

#include "engine/designer/table_designer_review.h"

namespace vesk::engine {
namespace {

// The fourth field is true for every column, keys included, so the non-nullable key columns
// expected further down are worked out by new_table_change and not passed in.
ColumnInput input(std::string name, std::string type, bool key = false, std::string default_value = "") {
  return ColumnInput{std::move(name), std::move(type), std::move(default_value), true, key};
}

// A draft that is accepted gives "(no refusal)", which matches no expected message, so the case
// fails on the comparison instead of reading an error that isn't there.
std::string refusal(NewTableDraft draft) {
  auto change = new_table_change(draft);
  if (change) return "(no refusal)";
  EXPECT_EQ(change.error().kind, core::ErrorKind::Other);
  return change.error().message;
}

TEST(NewTableChangeTest, RefusesInTheirOrder) {
  struct Case {
    NewTableDraft draft;
    std::string message;
  };
  // Each draft is meant to reach one check. A row with neither name nor type doesn't count as a
  // column, so two such rows still mean "Add at least one column", while a type without a name is
  // refused for the name.
  const Case cases[] = {
      {{"public", "  ", {input("id", "int")}}, "Name the table"},
      {{"public", "t", {input(" ", " "), input("", "")}}, "Add at least one column"},
      {{"public", "t", {input("", "int")}}, "Every column needs a name"},
      {{"public", "t", {input("id", "")}}, "id needs a type"},
      {{"public", "t", {input("id", "int"), input("id", "text")}}, "There are two columns called id"},
      {{"public", "t", {input("id", "varchar(10")}}, "The data type has an unclosed quote or bracket"},
      {{"public", "t", {input("id", "int", false, "1, 2")}},
       "The default value cannot contain a comma outside parentheses. Describe one column at a time"},
      // No backslash escapes in a new table's texts, whatever the engine.
      {{"public", "t", {input("id", "text", false, "'a\\'b'")}}, "The default value has an unclosed quote or bracket"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.draft), c.message);
}

// A lone key is written into its column's type, so "integer" becomes "integer PRIMARY KEY" and the
// key list stays empty. Two keys leave both types alone and are listed by name, because a table
// can have only one PRIMARY KEY clause.
TEST(NewTableChangeTest, OneKeyGoesOnItsColumnSeveralMakeAKeyList) {
  // Names stand as given, blanks included (" id " is not "id"); types and
  // defaults are trimmed.
  NewTableDraft one{" s ", " orders ",
                    {input("ID", "integer", true), input(" ", ""), input(" id ", " text ", false, " now() "),
                     input("id", "text")}};
  auto single = new_table_change(one);
  ASSERT_TRUE(single) << single.error().message;
  EXPECT_EQ(single->table, (core::TableRef{" s ", " orders "}));
  const auto* create = single->change.as<core::SchemaChange::CreateTable>();
  ASSERT_NE(create, nullptr);
  // Four rows go in and three columns come out: the blank second row is dropped without a refusal.
  EXPECT_EQ(create->columns,
            (std::vector<core::ColumnSpec>{{"ID", "integer PRIMARY KEY", std::nullopt, false},
                                           {" id ", "text", std::string("now()"), true},
                                           {"id", "text", std::nullopt, true}}));
  EXPECT_TRUE(create->primary_key.empty());

  NewTableDraft two{"s", "t", {input("a", "int", true), input("b", "int"), input("c", "int", true)}};
  auto pair = new_table_change(two);
  ASSERT_TRUE(pair);
  const auto* keyed = pair->change.as<core::SchemaChange::CreateTable>();
  EXPECT_EQ(keyed->columns[0].type_name, "int");
  EXPECT_FALSE(keyed->columns[0].nullable);
  // The list follows the order of the columns and skips b, which is no key.
  EXPECT_EQ(keyed->primary_key, (std::vector<std::string>{"a", "c"}));
}

}  // namespace
}  // namespace vesk::engine
