/*
 * Checks how parse_filter_conditions reads a typed condition into groups. The groups are
 * alternatives joined by OR, and the conditions inside one group all have to hold; a text that
 * cannot be read yields a message and no groups. The case tables pair a text with its expected
 * outcome, and check sends them through parse, which writes either the groups in compact form or
 * the message. The last two tests also call the parser directly, to look at sizes and memory.
 */
#include "core/filters/filter_language.h"

#include <gtest/gtest.h>

#include "filter_test_support.h"
#include "support/peak_memory.h"

namespace vesk::core {
namespace {

using test::describe_groups;

constexpr auto PG = SqlDialect::Postgres;
constexpr auto MY = SqlDialect::MySql;

// The groups in their compact form, or "! " and the message.
std::string parse(std::string_view text, SqlDialect dialect = PG) {
  const auto columns = test::order_columns();
  const FilterParse parsed = parse_filter_conditions(text, "orders", columns, dialect);
  if (parsed.message) {
    // A refused text must not leave half-read groups behind.
    EXPECT_TRUE(parsed.groups.empty()) << text;
    return "! " + *parsed.message;
  }
  return describe_groups(parsed.groups);
}

struct Case {
  const char* text;
  const char* expected;
  SqlDialect dialect = PG;
};

void check(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(parse(c.text, c.dialect), c.expected) << c.text;
}

TEST(ParseFilterConditions, PreparesTheText) {
  // Blank text gives no group at all, while lone semicolons give one group without conditions.
  // WHERE is dropped only as a separate word with more text after it: "whereplan" and a lone
  // "where" are looked up as column names. The ideographic space and the no-break space are
  // trimmed like ordinary ones.
  check({
      {"", ""},
      {" \t ", ""},
      {";", "[]"},
      {" ; ;", "[]"},
      {"WHERE plan = 'team'", "[plan Is team]"},
      {"where   plan = 'team';", "[plan Is team]"},
      {"\u3000plan = 'team'\u00a0", "[plan Is team]"},
      {"whereplan = 1", "! There's no column called “whereplan”. Did you mean plan?"},
      {"where", "! There's no column called “where” in orders. Try plan, seats, price, name, data, flag."},
  });
}

TEST(ParseFilterConditions, KeepsAlternativesAndDistributesInLists) {
  // AND binds tighter than OR. An IN list splits its group into one copy per choice, with the last
  // list changing fastest: two lists of two give 1-3, 1-4, 2-3, 2-4. Commas in a list are optional
  // and stray ones are ignored.
  check({
      {"a = 1 AND b IN (2, 3) OR c = 4", "[a Is 1, b Is 2] [a Is 1, b Is 3] [c Is 4]"},
      {"b IN (2 3)", "[b Is 2] [b Is 3]"},
      {"b IN (,2,,3,)", "[b Is 2] [b Is 3]"},
      {"a IN (1, 2) AND b IN (3, 4)", "[a Is 1, b Is 3] [a Is 1, b Is 4] [a Is 2, b Is 3] [a Is 2, b Is 4]"},
      {"a = 1 OR b IN ('x', 'y') AND c = 2", "[a Is 1] [b Is x, c Is 2] [b Is y, c Is 2]"},
      {"a = 1 or b = 2 and c = 3", "[a Is 1] [b Is 2, c Is 3]"},
  });
}

TEST(ParseFilterConditions, ReadsEachComparison) {
  // NOT is resolved while reading, by swapping Is with IsNot and IsNull with IsNotNull; > is
  // refused under it. Casts are dropped on either side, and true and false end up in lower case. A
  // doubled quote stands for one, so "pl""an" is looked up as pl"an.
  check({
      {"a = 1", "[a Is 1]"},
      {"a <> 1", "[a IsNot 1]"},
      {"a != 1", "[a IsNot 1]"},
      {"a > 1 AND a < 9 AND a >= 2 AND a <= 8", "[a Gt 1, a Lt 9, a Gte 2, a Lte 8]"},
      {"NOT a = 1", "[a IsNot 1]"},
      {"not a <> 1", "[a Is 1]"},
      {"NOT a > 1", "! NOT supports = and <> only."},
      {"a IS NULL", "[a IsNull]"},
      {"a IS NOT NULL", "[a IsNotNull]"},
      {"NOT a IS NOT NULL", "[a IsNull]"},
      {"NOT a IS NULL", "[a IsNotNull]"},
      {"flag is TRUE", "[flag Is true]"},
      {"flag IS NOT false", "[flag IsNot false]"},
      {"flag = TRUE", "[flag Is true]"},
      {"a = 1.2.3", "[a Is 1.2.3]"},
      {"a = -5", "[a Is -5]"},
      {"a = 1;", "[a Is 1]"},
      {"\"a\"::int4 = 5::int", "[a Is 5]"},
      {"plan = 'it''s'", "[plan Is it's]"},
      {"plan = ''", "[plan Is]"},
      {"`plan` = 'x'", "[plan Is x]", MY},
      {"\"pl\"\"an\" = 'x'", "! There's no column called “pl\"an”. Did you mean plan?"},
  });
}

TEST(ParseFilterConditions, ChecksNumbersOnNumberColumns) {
  // Comparisons that order values need a finite number on a number column; plain = does not, so
  // 'x' passes there. The value itself is kept as typed, spaces included. BETWEEN turns into Gte
  // and Lte without sorting the bounds, so 10 and 5 stay in that order. Unquoted 1e3 is read as 1
  // followed by the word e3, hence the message about joining.
  check({
      {"seats > 'x'", "! That is not a number"},
      {"seats = 'x'", "[seats Is x]"},
      {"seats > '1e3'", "[seats Gt 1e3]"},
      {"seats >= ' 12 '", "[seats Gte  12 ]"},
      {"seats > 'inf'", "! That is not a number"},
      {"seats > 'NaN'", "! That is not a number"},
      {"price < '1e999'", "! That is not a number"},
      {"seats > 1.2.3", "! That is not a number"},
      {"seats > 1e3", "! Join conditions with AND or OR. Something is missing before “e3”."},
      {"name > 'x'", "[name Gt x]"},
      {"price BETWEEN 10 AND 5", "[price Gte 10, price Lte 5]"},
      {"price between 'x' and 5", "! That is not a number"},
      {"name BETWEEN 'a' AND 'm'", "[name Gte a, name Lte m]"},
      {"NOT price BETWEEN 1 AND 2", "! NOT BETWEEN isn’t supported yet. Use < low OR > high instead."},
      {"price BETWEEN 1 5", "! Write BETWEEN low AND high after price."},
      {"price BETWEEN 1 AND", "! Add a value after “and”, for example 12."},
  });
}

TEST(ParseFilterConditions, ReadsLikePatterns) {
  // A pattern whose only wildcards are a % at both ends, or one after some text, becomes Contains
  // or Starts; other patterns stay Like. With ESCAPE '!' the text is unescaped: '%100!%%' loses
  // its outer signs and 100!% becomes 100%. A lone '%' is Like, but with the ESCAPE clause it is
  // Starts with an empty value.
  check({
      {"name LIKE '%ann%'", "[name Contains ann]"},
      {"name ILIKE 'ann%'", "[name Starts ann]"},
      {"name like '%a_n%'", "[name Like %a_n%]"},
      {"name like 'a%n'", "[name Like a%n]"},
      {"name like '%'", "[name Like %]"},
      {"name like ''", "[name Like]"},
      {"name like '%%'", "[name Contains]"},
      {"name LIKE '%100!%%' ESCAPE '!'", "[name Contains 100%]"},
      {"name LIKE 'a!_b%' escape '!'", "[name Starts a_b]"},
      {"name LIKE '%' ESCAPE '!'", "[name Starts]"},
      {"name LIKE '!!x%' ESCAPE '!'", "[name Starts !x]"},
      {"name LIKE 'a%b' ESCAPE '!'", "! ESCAPE supports literal contains and starts-with conditions here."},
      {"name LIKE 'a!' ESCAPE '!'", "! The LIKE escape needs a character after it."},
      {"name LIKE 'x' ESCAPE '#'", "! Use ESCAPE '!' for literal percent and underscore characters."},
      {"name LIKE 'x' ESCAPE", "! Use ESCAPE '!' for literal percent and underscore characters."},
      {"name NOT LIKE 'x'", "! NOT LIKE isn’t supported yet. Use <> for an exact value instead."},
      {"NOT name ILIKE 'x'", "! NOT LIKE isn’t supported yet. Use <> for an exact value instead."},
      {"seats LIKE 5", "[seats Like 5]"},
  });
}

TEST(ParseFilterConditions, ResolvesColumns) {
  // The table's own name stands for any column, and then a contains pattern is required; as a
  // prefix it is dropped. Names match without regard to case. JSON steps are joined with dots, and
  // a path below a number column is not held to numbers, so seats->>'a' > 'x' passes. An unknown
  // name is answered with a close column or, failing that, with a list.
  check({
      {"orders ILIKE '%x%'", "[*any Contains x]"},
      {"\"orders\"::text ILIKE '%x%'", "[*any Contains x]"},
      {"orders LIKE 'x%'", "! Any column supports contains"},
      {"orders = 'x'", "! There's no column called “orders” in orders. Try plan, seats, price, name, data, flag."},
      {"orders.total > 5", "[total Gt 5]"},
      {"ORDERS.Total > 5", "[total Gt 5]"},
      {"PLAN = 'x'", "[plan Is x]"},
      {"Größe > 3", "[größe Gt 3]"},
      {"data->>'a'->'b' = 1", "[data.a.b Is 1]"},
      {"DATA -> 'a' = 1", "[data.a Is 1]"},
      {"seats->>'a' > 'x'", "[seats.a Gt x]"},
      {"data.a > 'x'", "[data.a Gt x]"},
      {"plna = 'x'", "! There's no column called “plna”. Did you mean plan?"},
      {"zzzzzz = 1", "! There's no column called “zzzzzz” in orders. Try plan, seats, price, name, data, flag."},
      {"tot.x = 1", "! There's no column called “tot.x”. Did you mean total?"},
  });
}

TEST(ParseFilterConditions, AnswersEachMistakeWithItsSentence) {
  // The example in a message fits the column: 12 for seats, a date for created, true for flag. A
  // double-quoted word is a name here and not a value, so "team" gets the same hint as the bare
  // word.
  check({
      {"plan = team", "! Put “team” in single quotes to use it as a value: plan = 'team'."},
      {"plan = \"team\"", "! Put “team” in single quotes to use it as a value: plan = 'team'."},
      {"plan =", "! Add a value after “=”, for example 'zaza%'."},
      {"seats =", "! Add a value after “=”, for example 12."},
      {"kind = (", "! Add a value after “=”, for example 'team'."},
      {"created <", "! Add a value after “<”, for example '2026-10-01'."},
      {"plan == 'x'", "! “==” isn’t an operator. Use =, <>, >, <, LIKE, IN or IS NULL after plan."},
      {"plan ! 'x'", "! “!” isn’t an operator. Use =, <>, >, <, LIKE, IN or IS NULL after plan."},
      {"plan NOT IN ('x')", "! “NOT” isn’t an operator. Use =, <>, >, <, LIKE, IN or IS NULL after plan."},
      {"plan 'x'", "! “x” isn’t an operator. Use =, <>, >, <, LIKE, IN or IS NULL after plan."},
      {"plan", "! Say what plan should be: add an operator and a value, like plan = 'zaza%'."},
      {"flag", "! Say what flag should be: add an operator and a value, like flag = true."},
      {"NOT", "! The condition ends too early. Finish it with a column, an operator and a value."},
      {"(a = 1)", "! Brackets aren’t supported here yet. Write the conditions without them, joined by AND or OR."},
      {"a = 1 AND", "! The condition ends with AND or OR. Add one more condition after it, or remove the last word."},
      {"a = 1 OR ;", "! The condition ends with AND or OR. Add one more condition after it, or remove the last word."},
      {"a = 1 b = 2", "! Join conditions with AND or OR. Something is missing before “b”."},
      {"in = 1", "! Start each condition with a column name, like plan = 'team'. “in” isn’t a column."},
      {"'x' = 1", "! Start each condition with a column name, like plan = 'team'. “x” isn’t a column."},
      {"a IS maybe", "! After “is”, write null, not null, true or false."},
      {"a IS", "! After “is”, write null, not null, true or false."},
      {"a IN 1", "! Put the choices in brackets: a IN ('team', 'pro')."},
      {"a IN (1, b)", "! Put each choice in quotes: a IN ('team', 'pro')."},
      {"a IN (1, 2", "! The list of choices never closes. Add a “)” at the end."},
      {"a IN (,)", "! The list of choices is empty. Add at least one value."},
      {"NOT a IN (1)", "! NOT supports = and <> only."},
  });
}

TEST(ParseFilterConditions, RefusesCharactersAndOpenQuotes) {
  // The backtick quotes a name in MySQL, not in Postgres or SQLite. A minus can start a number but
  // is not an operator. Bytes that are not valid UTF-8 are replaced by U+FFFD, encoded as ef bf
  // bd. The excerpt after an open quote is cut between whole characters, so a two-byte é is not
  // split.
  check({
      {"a ~ 1", "! “~” isn't something a condition can use. Remove it, or put the value in quotes."},
      {"a - 1", "! “-” isn't something a condition can use. Remove it, or put the value in quotes."},
      {"a : 1", "! “:” isn't something a condition can use. Remove it, or put the value in quotes."},
      {"`plan` = 'x'", "! “`” isn't something a condition can use. Remove it, or put the value in quotes."},
      {"`plan` = 'x'", "! “`” isn't something a condition can use. Remove it, or put the value in quotes.",
       SqlDialect::Sqlite},
      {"plan = 'abc", "! A quote opened before “abc” never closes. Add a ' at the end of the value."},
      {"\"pla", "! A quote opened before “pla” never closes. Add a \" at the end of the value."},
      {"`pla", "! A quote opened before “pla” never closes. Add a ` at the end of the value.", MY},
      {"plan = 'ééééééééééééééééééééé",
       "! A quote opened before “éééééééééééééééééé” never closes. Add a ' at the end of the value."},
      {"->> 'a' = 1", "! Use a quoted JSON path after ->>."},
      {"data ->> a = 1", "! Use a quoted JSON path after ->>."},
      {"'x'->>'a' = 1", "! Use a quoted JSON path after ->>."},
      {"data->>'a = 1", "! The JSON path quote never closes."},
      {"a = '\xff'", "[a Is \xef\xbf\xbd]"},
      {"a = 1 \xff", "! “\xef\xbf\xbd” isn't something a condition can use. Remove it, or put the value in quotes."},
  });
}

TEST(ParseFilterConditions, RefusesATextThatExpandsPastTheLimit) {
  const std::string list = "IN (1, 2, 3, 4, 5, 6, 7, 8, 9, 10)";
  // Four lists of 10 make 10 × 10 × 10 × 10 = 10,000 groups of 4 conditions, 40,000 in all. The
  // limit counts conditions: as a count of groups, 10,000 would not be over it.
  const std::string text = "a " + list + " AND b " + list + " AND c " + list + " AND seats " + list;
  EXPECT_EQ(parse(text), "! This filter expands to more than 10000 conditions. Use fewer IN lists or fewer choices.");
  // Three lists give 1,000 groups of 3, which is 3,000 conditions.
  const std::string fits = "a " + list + " AND b " + list + " AND c " + list;
  const auto columns = test::order_columns();
  EXPECT_EQ(parse_filter_conditions(fits, "orders", columns, PG).groups.size(), 1000u);
}

TEST(ParseFilterConditions, ExpandsALongValueWithoutRepeatingIt) {
  // 455 KB of text that expands to 10,000 conditions, each of the 5,000
  // groups holding the long value.
  std::string text = "name = '" + std::string(450000, 'z') + "' AND seats IN (";
  // 5,000 groups of 2 conditions land exactly on the limit, which still has to be accepted.
  for (int choice = 1; choice <= 5000; ++choice) text += (choice > 1 ? ", " : "") + std::to_string(choice);
  text += ")";
  const auto columns = test::order_columns();
  // A peak does not fall again, so it is read right before the parse, and the difference counts
  // only growth beyond what the process had already used.
  const std::size_t peak_before = vesk::test::peak_resident_bytes();
  const FilterParse parsed = parse_filter_conditions(text, "orders", columns, PG);
  const std::size_t risen = vesk::test::peak_resident_bytes() - peak_before;
  ASSERT_FALSE(parsed.message) << *parsed.message;
  ASSERT_EQ(parsed.groups.size(), 5000u);
  // Looks at the first and the last group. Choices keep their order, so group g holds choice g +
  // 1, up to 5000 in group 4999.
  for (const std::size_t g : {std::size_t{0}, std::size_t{4999}}) {
    ASSERT_EQ(parsed.groups[g].size(), 2u);
    EXPECT_EQ(parsed.groups[g][0].value.size(), 450000u);
    EXPECT_EQ(parsed.groups[g][1].value, std::to_string(g + 1));
  }
  // One copy of the value per group would be 2.25 GB.
  EXPECT_LT(risen, std::size_t{64} << 20);
}

}  // namespace
}  // namespace vesk::core
