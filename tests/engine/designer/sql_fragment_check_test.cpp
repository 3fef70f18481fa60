// The designer's check of typed SQL fragments: what may stand in a type, a
// default or a check expression, with and without MySQL's backslash
// escapes, and which texts of a change are checked.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/designer/sql_fragment_check.h"

namespace vesk::engine {
namespace {

struct FragmentCase {
  std::string text;
  bool backslash_escapes;
  std::optional<std::string> failure;  // after "The default value"
};

TEST(SqlFragmentCheckTest, ReadsQuotesBracketsAndSeparators) {
  const FragmentCase cases[] = {
      {"", false, std::nullopt},
      {"now()", false, std::nullopt},
      {"numeric(10, 2)", false, std::nullopt},
      {"'a;b'", false, std::nullopt},
      {"'it''s'", false, std::nullopt},
      {"\"a,b\"", false, std::nullopt},
      {"`x;y`", true, std::nullopt},
      {"a - b / c", false, std::nullopt},
      {"'-- not a comment'", false, std::nullopt},
      {"1, 2", false, " cannot contain a comma outside parentheses. Describe one column at a time"},
      {"1; DROP TABLE t", false, " cannot contain a semicolon outside quotes"},
      {"x -- y", false, " cannot contain a comment"},
      {"x /* y */", false, " cannot contain a comment"},
      {"varchar(10", false, " has an unclosed quote or bracket"},
      {"int)", false, " has a closing bracket with no opening one"},
      {"'open", false, " has an unclosed quote or bracket"},
      // A backslash before the quote escapes it only where MySQL reads escapes.
      {"'a\\'b'", true, std::nullopt},
      {"'a\\'b'", false, " has an unclosed quote or bracket"},
      {"'a\\'", true, " has an unclosed quote or bracket"},
      // Backticks never escape.
      {"`a\\`", true, std::nullopt},
  };
  for (const FragmentCase& c : cases) {
    const auto got = check_sql_fragment(default_value_label, c.text, c.backslash_escapes);
    const auto want = c.failure ? std::optional<std::string>(std::string(default_value_label) + *c.failure) : std::nullopt;
    EXPECT_EQ(got, want) << c.text << (c.backslash_escapes ? " (escapes)" : "");
  }
}

TEST(SqlFragmentCheckTest, ChecksTypesThenDefaultsOfTheChange) {
  using Change = core::SchemaChange;
  const Change add{Change::AddColumn{core::ColumnSpec{"a", "int)", std::string("1, 2"), true}}};
  EXPECT_EQ(check_designer_texts(add, false), "The data type has a closing bracket with no opening one");

  const Change create{Change::CreateTable{
      {core::ColumnSpec{"a", "int", std::string("0"), true}, core::ColumnSpec{"b", "text", std::string("'x;'"), true}},
      {}}};
  EXPECT_EQ(check_designer_texts(create, false), std::nullopt);
  const Change create_bad{Change::CreateTable{
      {core::ColumnSpec{"a", "int", std::string("0"), true}, core::ColumnSpec{"b", "text", std::string("1;"), true}},
      {}}};
  EXPECT_EQ(check_designer_texts(create_bad, false), "The default value cannot contain a semicolon outside quotes");

  const Change check{Change::Check{"c", "a > 0 -- note"}};
  EXPECT_EQ(check_designer_texts(check, false), "The check expression cannot contain a comment");
  // Names are the planner's to quote, not checked here.
  EXPECT_EQ(check_designer_texts(Change{Change::RenameColumn{"a", "b;--"}}, false), std::nullopt);
}

}  // namespace
}  // namespace vesk::engine
