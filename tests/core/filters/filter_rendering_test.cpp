/*
 * Checks the SQL text written for filter groups and that the parser reads it back. render turns
 * each group that has conditions into one text, its conditions joined by AND; joined puts OR
 * between the texts, and reparse feeds the result to parse_filter_conditions. Writer and reader
 * have to change together: an operator written in a form that the reader takes differently fails
 * the round trip.
 */
#include "core/filters/filter_rendering.h"

#include <gtest/gtest.h>

#include "core/filters/filter_language.h"
#include "filter_test_support.h"

namespace vesk::core {
namespace {

constexpr auto PG = SqlDialect::Postgres;
constexpr auto MY = SqlDialect::MySql;
constexpr auto LITE = SqlDialect::Sqlite;

using Group = std::vector<FilterCondition>;
using Texts = std::vector<std::string>;

FilterCondition cond(std::string column, FilterOp op, std::string value = "") {
  // The struct holds the value before the operator, so the order here differs from the parameters,
  // where the value comes last to allow a default.
  return {std::move(column), std::move(value), op};
}

Texts render(const FilterGroups& groups, SqlDialect dialect = PG) {
  return render_filter_group_sql(groups, "orders", dialect);
}

TEST(RenderFilterGroupSql, WritesEachOperator) {
  struct Case {
    FilterCondition condition;
    const char* text;
  };
  // A contains or starts-with value is literal text: a % or _ in it is escaped with ! and the
  // ESCAPE clause is added. A ! alone needs no clause and stays single, but beside a _ it is
  // doubled, so a_b! becomes a!_b!!. A Like value is already a pattern, and just its quotes are
  // doubled. On the any-column marker, Is is written as a contains test.
  const Case cases[] = {
      {cond("name", FilterOp::Contains, "ann"), "\"name\" ILIKE '%ann%'"},
      {cond("name", FilterOp::Contains, "50%"), "\"name\" ILIKE '%50!%%' ESCAPE '!'"},
      {cond("name", FilterOp::Contains, "a!b"), "\"name\" ILIKE '%a!b%'"},
      {cond("name", FilterOp::Contains, "a_b!"), "\"name\" ILIKE '%a!_b!!%' ESCAPE '!'"},
      {cond("name", FilterOp::Starts, "it's"), "\"name\" ILIKE 'it''s%'"},
      {cond("name", FilterOp::Like, "it's"), "\"name\" LIKE 'it''s'"},
      {cond("c", FilterOp::IsEmpty), "(\"c\" IS NULL OR \"c\" = '')"},
      {cond("c", FilterOp::IsNotEmpty), "(\"c\" IS NOT NULL AND \"c\" <> '')"},
      {cond("c", FilterOp::IsNull), "\"c\" IS NULL"},
      {cond("c", FilterOp::IsNotNull), "\"c\" IS NOT NULL"},
      {cond("name", FilterOp::Is, "O'Neil"), "\"name\" = 'O''Neil'"},
      {cond("id", FilterOp::KeyEquals, "7"), "\"id\" = '7'"},
      {cond("seats", FilterOp::IsNot, "12"), "\"seats\" <> '12'"},
      {cond("seats", FilterOp::Gt, "1"), "\"seats\" > '1'"},
      {cond("seats", FilterOp::Lt, "2"), "\"seats\" < '2'"},
      {cond("seats", FilterOp::Gte, "3"), "\"seats\" >= '3'"},
      {cond("seats", FilterOp::Lte, "4"), "\"seats\" <= '4'"},
      {cond("data.a.b", FilterOp::Is, "x"), "\"data.a.b\" = 'x'"},
      {cond("we\"ird", FilterOp::Is, "x"), "\"we\"\"ird\" = 'x'"},
      {cond(std::string(any_column_marker), FilterOp::Contains, "x"), "\"orders\"::text ILIKE '%x%'"},
      {cond(std::string(any_column_marker), FilterOp::Is, "5%"), "\"orders\"::text ILIKE '%5!%%' ESCAPE '!'"},
  };
  for (const Case& c : cases) EXPECT_EQ(render({{c.condition}}), Texts{c.text}) << c.text;
}

TEST(RenderFilterGroupSql, JoinsAGroupAndQuotesNamesByDialect) {
  const FilterGroups groups = {{cond("plan", FilterOp::Is, "team"), cond("name", FilterOp::Contains, "ann")}};
  EXPECT_EQ(render(groups, PG), Texts{"\"plan\" = 'team' AND \"name\" ILIKE '%ann%'"});
  EXPECT_EQ(render(groups, LITE), Texts{"\"plan\" = 'team' AND \"name\" ILIKE '%ann%'"});
  // The dialect changes the quoting of names and nothing else here: ILIKE stays, and so does the
  // ::text cast further down.
  EXPECT_EQ(render(groups, MY), Texts{"`plan` = 'team' AND `name` ILIKE '%ann%'"});
  EXPECT_EQ(render({{cond("a`b", FilterOp::IsNull)}}, MY), Texts{"`a``b` IS NULL"});
  EXPECT_EQ(render({{cond(std::string(any_column_marker), FilterOp::Contains, "x")}}, MY),
            Texts{"`orders`::text ILIKE '%x%'"});
  // The text is never run, so a backslash stays as the owner typed it.
  EXPECT_EQ(render({{cond("name", FilterOp::Contains, "a\\'b")}}, MY), Texts{"`name` ILIKE '%a\\''b%'"});
}

TEST(RenderFilterGroupSql, PassesOverEmptyGroups) {
  // Groups without conditions yield no text, so a position in the result may differ from the
  // position in the groups.
  EXPECT_EQ(render({{}, {cond("a", FilterOp::Is, "1")}}), Texts{"\"a\" = '1'"});
  EXPECT_EQ(render({{cond("a", FilterOp::Is, "1")}, {}, {cond("b", FilterOp::Is, "2")}}),
            (Texts{"\"a\" = '1'", "\"b\" = '2'"}));
  EXPECT_TRUE(render({}).empty());
  EXPECT_TRUE(render({{}, {}}).empty());
}

std::string joined(const Texts& texts) {
  std::string out;
  // A group needs no brackets, since AND binds tighter than OR, and the reader would refuse them.
  for (const std::string& text : texts) out += (out.empty() ? "" : " OR ") + text;
  return out;
}

FilterParse reparse(const FilterGroups& groups, SqlDialect dialect) {
  const auto columns = test::order_columns();
  // The table name has to be the one render uses, or the any-column marker would not be recognized
  // on the way back.
  return parse_filter_conditions(joined(render(groups, dialect)), "orders", columns, dialect);
}

TEST(RenderFilterGroupSql, ReadsBackAsTheSameConditions) {
  // These values could be changed on the way: quotes, wildcards, the escape sign, spaces around a
  // number, a semicolon and -- inside a value. The empty Starts is the subtle one: a bare LIKE '%'
  // reads as Like, so its text has to differ from that.
  const FilterGroups groups = {
      {cond("plan", FilterOp::Is, "it's"), cond("name", FilterOp::Contains, "50%_!x")},
      {cond("name", FilterOp::Starts, ""), cond("name", FilterOp::Contains, "")},
      {cond("name", FilterOp::Starts, "a%\\b"), cond("name", FilterOp::Like, "%a_b")},
      {cond("seats", FilterOp::Gt, "1.5"), cond("seats", FilterOp::Lte, " 12 "), cond("price", FilterOp::Gte, "-3")},
      {cond("seats", FilterOp::IsNot, "x"), cond("flag", FilterOp::Is, "true"), cond("c", FilterOp::IsNull)},
      {cond("data.a.b", FilterOp::Lt, "x"), cond("größe", FilterOp::IsNotNull)},
      {cond(std::string(any_column_marker), FilterOp::Contains, "Ä ' \" ` %")},
      {cond("name", FilterOp::Like, "")},
      {cond("plan", FilterOp::Is, "a\nb;c -- d")},
  };
  for (SqlDialect dialect : {PG, MY, LITE}) {
    const FilterParse back = reparse(groups, dialect);
    ASSERT_FALSE(back.message) << *back.message;
    EXPECT_EQ(back.groups, groups) << test::describe_groups(back.groups);
  }
}

TEST(RenderFilterGroupSql, ReadsBackKeyEqualsAsIsAndRefusesEmptinessTests) {
  // KeyEquals and Is give the same text, so the reader cannot tell them apart and answers Is.
  const FilterParse key = reparse({{cond("a", FilterOp::KeyEquals, "7")}}, PG);
  EXPECT_EQ(key.groups, (FilterGroups{{cond("a", FilterOp::Is, "7")}}));
  // IsEmpty is written as an OR inside brackets, which the reader refuses.
  const FilterParse empty = reparse({{cond("c", FilterOp::IsEmpty)}}, PG);
  EXPECT_EQ(empty.message,
            "Brackets aren’t supported here yet. Write the conditions without them, joined by AND or OR.");
}

// Whatever the language reads, written back and read again, is what it read.
TEST(RenderFilterGroupSql, RoundTripsParsedTexts) {
  // The two parses are compared and not the texts, since the writing changes: a = 1 AND b IN (2,
  // 3) OR c = 4 is written in Postgres as "a" = '1' AND "b" = '2' OR "a" = '1' AND "b" = '3' OR
  // "c" = '4'.
  const char* const texts[] = {
      "a = 1 AND b IN (2, 3) OR c = 4",
      "name LIKE '%100!%%' ESCAPE '!' AND name ILIKE 'x%' OR name LIKE 'a_c'",
      "orders ILIKE '%it''s%' OR data->>'k'->'l' >= 'x'",
      "NOT seats IS NOT NULL AND price BETWEEN 1 AND 2 AND flag IS false",
      "plan <> 'team' OR plan = '' OR Größe < '3'",
  };
  const auto columns = test::order_columns();
  for (SqlDialect dialect : {PG, MY, LITE}) {
    for (const char* text : texts) {
      const FilterParse first = parse_filter_conditions(text, "orders", columns, dialect);
      ASSERT_FALSE(first.message) << text << ": " << *first.message;
      const FilterParse second = reparse(first.groups, dialect);
      ASSERT_FALSE(second.message) << text << ": " << *second.message;
      EXPECT_EQ(second.groups, first.groups) << text;
    }
  }
}

}  // namespace
}  // namespace vesk::core
