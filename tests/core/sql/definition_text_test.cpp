/*
 * Checks three readers of definition text: one takes a name with an optional schema from a token
 * list, one returns a routine's argument list as tokens, and one finds a named SQLite constraint
 * among a table's items. Their expected values are optionals, so the rows can say that nothing was
 * found.
 */
#include "core/sql/definition_text.h"

#include <gtest/gtest.h>

#include "core/sql/dialect_cases.h"

namespace vesk::core {
namespace {

TEST(ReadObjectName, SchemaAndNameUnquoted) {
  const struct {
    const char* text;
    // Counts tokens, not bytes: in the row that starts with view, index 1 is the quoted name. An
    // index past the last token gives nullopt, as with "t" at 1.
    std::size_t index;
    std::optional<ObjectName> expected;
  } cases[] = {
      {"public.\"Order\"", 0, ObjectName{"public", "Order"}},
      {"t (a int)", 0, ObjectName{std::nullopt, "t"}},
      {"view \"a\"\"b\"", 1, ObjectName{std::nullopt, "a\"b"}},
      {"s.", 0, std::nullopt},
      {"t", 1, std::nullopt},
      {"", 0, std::nullopt},
      {"create view s . v as", 2, ObjectName{"s", "v"}},
  };
  for (const auto& c : cases) {
    const std::string text = c.text;
    const auto tokens = significant_tokens(text, tokenize_sql(text, SqlDialect::Postgres, false, false));
    EXPECT_EQ(read_object_name(tokens, c.index), c.expected) << c.text;
  }
}

TEST(RoutineArgumentList, TokensOfTheFirstListAfterTheName) {
  using List = std::vector<std::string>;
  // The outer parentheses belong to the result, and nested ones do not end it, as numeric(10, 2)
  // shows. A list cut off by the end of the text returns the tokens read so far, but a name with
  // no parenthesis after it gives nullopt.
  const struct {
    const char* dialects;
    const char* text;
    const char* name;
    std::optional<List> expected;
  } cases[] = {
      {"PMS", "create function f(a int, b text) returns int", "f", List{"(", "a", "int", ",", "b", "text", ")"}},
      {"PMS", "CREATE FUNCTION F (x numeric(10, 2)) returns int", "f",
       List{"(", "x", "numeric", "(", "10", ",", "2", ")", ")"}},
      {"PMS", "create function g() returns int", "f", std::nullopt},
      {"PMS", "create function f", "f", std::nullopt},
      {"PMS", "create function f returns int", "f", std::nullopt},
      {"PMS", "create procedure p(a int", "p", List{"(", "a", "int"}},
      {"PMS", "create function f /* (no) */ (a int); select 1", "f", List{"(", "a", "int", ")"}},
      {"PMS", "create function s.f(a int)", "f", List{"(", "a", "int", ")"}},
      {"PS", "create function \"f\"(a int)", "f", std::nullopt},
      {"PMS", "create function f(a text default ';')", "f", List{"(", "a", "text", "default", "';'", ")"}},
  };
  for (const auto& c : cases) {
    for (SqlDialect dialect : test::dialects_of(c.dialects)) {
      EXPECT_EQ(routine_argument_list(c.text, dialect, c.name), c.expected) << test::dialect_letter(dialect) << ": "
                                                                              << c.text;
    }
  }
}

TEST(FindSqliteNamedConstraint, ColumnAndTableConstraints) {
  using Strings = std::vector<std::string>;
  const Strings items = {
      "id INTEGER CONSTRAINT pk PRIMARY KEY",
      "email TEXT NOT NULL CONSTRAINT \"u_email\" UNIQUE",
      "a INT",
      "b INT",
      "CONSTRAINT u UNIQUE (a, b)",
      "CONSTRAINT [u b] UNIQUE (\"b\")",
      "CONSTRAINT c CHECK (a > 0)",
  };
  // Columns must match completely and in order: a, b finds constraint u, while b, a or a alone
  // finds nothing. The result holds the name without its quotes or brackets, and the item's text
  // from CONSTRAINT on.
  const struct {
    const char* keyword;
    Strings columns;
    std::optional<NamedConstraint> expected;
  } cases[] = {
      {"PRIMARY", {"id"}, NamedConstraint{"pk", "CONSTRAINT pk PRIMARY KEY"}},
      {"primary", {"id"}, NamedConstraint{"pk", "CONSTRAINT pk PRIMARY KEY"}},
      {"UNIQUE", {"email"}, NamedConstraint{"u_email", "CONSTRAINT \"u_email\" UNIQUE"}},
      {"UNIQUE", {"a", "b"}, NamedConstraint{"u", "CONSTRAINT u UNIQUE (a, b)"}},
      {"UNIQUE", {"b", "a"}, std::nullopt},
      {"UNIQUE", {"a"}, std::nullopt},
      {"UNIQUE", {"b"}, NamedConstraint{"u b", "CONSTRAINT [u b] UNIQUE (\"b\")"}},
      {"UNIQUE", {"id"}, std::nullopt},
      {"PRIMARY", {"email"}, std::nullopt},
      {"CHECK", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The CHECK row has no columns, so columns[0] may be read only after the empty test.
    EXPECT_EQ(find_sqlite_named_constraint(items, c.keyword, c.columns), c.expected)
        << c.keyword << " " << (c.columns.empty() ? "" : c.columns[0]);
  }
  EXPECT_EQ(find_sqlite_named_constraint(Strings{}, "UNIQUE", Strings{"a"}), std::nullopt);
}

}  // namespace
}  // namespace vesk::core
