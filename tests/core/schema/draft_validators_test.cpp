// The draft checks and text builders every schema planner shares: what they
// refuse, in which words, and the text they build.

#include "core/schema/draft_validators.h"

#include <gtest/gtest.h>

#include "core/schema/draft_errors.h"
#include "schema_fixtures.h"

namespace vesk::core {
namespace {

using test::column;
using test::spec;

// ASSERT_FALSE returns from this helper alone, so error() is never read on a success but the
// calling test carries on. The parameter is Result<void>, which is why the text builders further
// down, whose results hold a string, are checked without it.
void expect_draft_error(const Result<void>& result, const std::string& message) {
  ASSERT_FALSE(result) << "accepted, expected: " << message;
  EXPECT_EQ(result.error(), draft_error(message));
}

TEST(DraftErrors, CarryTheirKindsAndHints) {
  // A draft error is always of kind Other with this one hint, so the other tests need to give only
  // the message.
  EXPECT_EQ(debug_string(draft_error("x")),
            debug_string(VeskError(ErrorKind::Other, "x").with_hint("Edit the draft and review its SQL again.")));
  EXPECT_EQ(read_only_error().kind, ErrorKind::ReadOnly);
  EXPECT_EQ(read_only_error().hint, "Unlock editing to make changes.");
  EXPECT_EQ(primary_key_not_found_error().hint, "Change it with SQL in a query tab instead.");
}

TEST(RequireName, RefusesBlankAndNul) {
  // The length 3 is needed: without it the string constructor would stop at the NUL and yield a
  // plain "a", which is a valid name. The bytes c2 a0 are a no-break space in UTF-8, so blank
  // means more than ASCII spaces.
  for (const std::string& name :
       {std::string(""), std::string("  \t"), std::string("\xc2\xa0"), std::string("a\0b", 3)}) {
    expect_draft_error(require_name(name), "Enter a name");
  }
  // Spaces around a name are accepted as long as something other than blanks remains.
  EXPECT_TRUE(require_name(" a "));
}

TEST(CheckSqlFragment, JudgesOnTokens) {
  struct Case {
    SqlDialect dialect;
    std::string text;
    const char* refusal;  // null: accepted
  };
  const char* separators = "Use a single SQL type or expression without comments or statement separators";
  const char* paren = "The expression has an unmatched parenthesis";
  // Semicolons and parentheses count only outside quotes: in '(' || ")" one sits in a string and
  // the other in a quoted identifier. The text )( has as many openings as closings but is still
  // refused, so the depth may not fall below zero on the way.
  const Case cases[] = {
      {SqlDialect::Postgres, "numeric(10, 2)", nullptr},
      {SqlDialect::Postgres, "'a;b'", nullptr},
      {SqlDialect::Postgres, "'(' || \")\"", nullptr},
      {SqlDialect::Postgres, "   ", "Enter a SQL type or expression"},
      {SqlDialect::Postgres, "int; DROP TABLE t", separators},
      {SqlDialect::Postgres, "int -- x", separators},
      {SqlDialect::Postgres, "int /* x */", separators},
      {SqlDialect::Postgres, "(a", paren},
      {SqlDialect::Postgres, "a)", paren},
      {SqlDialect::Postgres, ")(", paren},
      // A backslash escapes the quote on MySQL only.
      {SqlDialect::MySql, "'\\')'", nullptr},
      {SqlDialect::Postgres, "'\\')'", paren},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The last two cases pass the same text, '\')', and differ only in dialect. MySQL reads it as
    // one string holding a quote and a parenthesis. PostgreSQL ends the string after the
    // backslash, which leaves the parenthesis bare and unmatched.
    const auto result = check_sql_fragment(c.text, c.dialect);
    if (c.refusal) {
      expect_draft_error(result, c.refusal);
    } else {
      EXPECT_TRUE(result);
    }
  }
}

TEST(ColumnDefinitionSql, KeepsTheTypeAsTyped) {
  // The type is checked but not trimmed, so " int " between the joining spaces gives two spaces on
  // each side. A column that is not nullable gets NOT NULL, and a nullable one gets no keyword.
  auto text = column_definition_sql(spec("id", " int ", false, "0"), SqlDialect::MySql);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "`id`  int  NOT NULL DEFAULT 0");
  // A quote inside a name is doubled, so a"b becomes "a""b" in PostgreSQL quoting.
  text = column_definition_sql(spec("a\"b", "text", true, "'x'"), SqlDialect::Postgres);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "\"a\"\"b\" text DEFAULT 'x'");

  // A default that is present but blank is refused with the same words as a blank type, rather
  // than being treated as no default.
  auto blank_default = column_definition_sql(spec("id", "int", true, "  "), SqlDialect::Postgres);
  ASSERT_FALSE(blank_default);
  EXPECT_EQ(blank_default.error().message, "Enter a SQL type or expression");
  // Both the name and the type are bad here, and the name's message is the one expected, so the
  // name is checked first.
  auto no_name = column_definition_sql(spec("", "int; x"), SqlDialect::Postgres);
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().message, "Enter a name");
}

TEST(KeyColumnListSql, NamesMustExistOnceExactly) {
  // Two columns that differ only in case show that key names are matched exactly, unlike the
  // dropped columns on MySQL.
  const std::vector<StructureColumn> columns{column("a", "int"), column("A", "int")};
  auto both = key_column_list_sql(std::vector<std::string>{"a", "A"}, columns, SqlDialect::Postgres);
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, "\"a\", \"A\"");

  struct Case {
    std::vector<std::string> names;
    std::vector<StructureColumn> columns;
    const char* message;
  };
  // The message names the first offender: with x and y both unknown it reports x, and for a
  // repeated a it reports a. An empty choice has its own message.
  const Case cases[] = {
      {{}, columns, "Choose at least one column"},
      {{"a", "a"}, columns, "Choose existing, distinct columns: a"},
      {{"x", "y"}, columns, "Choose existing, distinct columns: x"},
      {{"a"}, {}, "Choose existing, distinct columns: a"},
  };
  for (const auto& c : cases) {
    auto result = key_column_list_sql(c.names, c.columns, SqlDialect::Postgres);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error(), draft_error(c.message));
  }

  // The constraint builder takes the dialect first and quotes both the constraint name and the
  // column list with it, here with backticks.
  auto clause = key_constraint_sql(SqlDialect::MySql, columns, "u", "UNIQUE", std::vector<std::string>{"A"});
  ASSERT_TRUE(clause);
  EXPECT_EQ(*clause, "CONSTRAINT `u` UNIQUE (`A`)");
}

}  // namespace
}  // namespace vesk::core
