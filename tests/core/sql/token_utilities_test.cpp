/*
 * Checks the small helpers that parsers of SQL use on a token list. Positions are indexes into the
 * significant tokens, so white space and comments take up no place: in "drop table if exists t"
 * index 2 is "if" and 4 is "t".
 */
#include "core/sql/token_utilities.h"

#include <gtest/gtest.h>

namespace vesk::core {
namespace {

std::vector<TokenText> tokens_of(std::string_view text, SqlDialect dialect = SqlDialect::Postgres) {
  return significant_tokens(text, tokenize_sql(text, dialect, false, false));
}

// A parenthesis carries the depth outside it, so "(a(b))" gives 0 1 1 2 1 0. The text ") (" has as
// many closing as opening ones and still yields nullopt, because it closes before it opens.
TEST(ParenDepths, OneDepthPerTokenOrNoneWhenUnbalanced) {
  const struct {
    const char* text;
    std::optional<std::vector<std::uint32_t>> depths;
  } cases[] = {
      {"(a(b))", std::vector<std::uint32_t>{0, 1, 1, 2, 1, 0}},
      {"f(x) + 1", std::vector<std::uint32_t>{0, 0, 1, 0, 0, 0}},
      {"", std::vector<std::uint32_t>{}},
      {"'(' a", std::vector<std::uint32_t>{0, 0}},
      {"a)", std::nullopt},
      {"(a", std::nullopt},
      {") (", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(paren_depths(tokens_of(c.text)), c.depths) << c.text;
}

// The keywords are matched in order from start, and a partial match still moves on: "if" before a
// quoted "exists" gives 3. A start past the end comes back unchanged.
TEST(SkipKeywords, StopsAtTheFirstOtherToken) {
  const struct {
    const char* text;
    std::size_t start;
    std::size_t expected;
  } cases[] = {
      {"drop table if exists t", 2, 4},
      {"drop table IF Exists t", 2, 4},
      {"drop table t", 2, 2},
      {"drop table if \"exists\" t", 2, 3},
      {"drop table if exists", 2, 4},
      {"drop", 5, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(skip_keywords(tokens_of(c.text), c.start, {"IF", "EXISTS"}), c.expected) << c.text;
  }
}

// The second value is the index after the name. A trailing dot is kept even if no name follows,
// and where no name starts the text is empty and the index stays put.
TEST(ReadDottedName, PartsAsWritten) {
  const struct {
    const char* text;
    std::size_t start;
    DottedName expected;
  } cases[] = {
      {"from a.b join", 1, {"a.b", 4}},
      {"from \"S\".\"T\" x", 1, {"\"S\".\"T\"", 4}},
      {"from a.b.c", 1, {"a.b.c", 6}},
      {"from s. (x)", 1, {"s.", 3}},
      {"from s.", 1, {"s.", 3}},
      {"from s.5", 1, {"s.", 3}},
      {"from (x)", 1, {"", 1}},
      {"from", 1, {"", 1}},
      {"from t, u", 1, {"t", 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_dotted_name(tokens_of(c.text), c.start), c.expected) << c.text;
  const auto sqlite = tokens_of("from [my table].x", SqlDialect::Sqlite);
  EXPECT_EQ(read_dotted_name(sqlite, 1), (DottedName{"[my table].x", 4}));
}

TEST(TokenIsKeyword, WordsOfTheSameLengthOnly) {
  EXPECT_TRUE(token_is_keyword({"Where", 1, SqlTokenKind::Word}, "WHERE"));
  EXPECT_TRUE(token_is_keyword({"on", 1, SqlTokenKind::Word}, "ON"));
  EXPECT_FALSE(token_is_keyword({"wheres", 1, SqlTokenKind::Word}, "WHERE"));
  EXPECT_FALSE(token_is_keyword({"whe", 1, SqlTokenKind::Word}, "WHERE"));
  EXPECT_FALSE(token_is_keyword({"\"where\"", 1, SqlTokenKind::QuotedIdent}, "WHERE"));
  EXPECT_FALSE(token_is_keyword({"'on'", 1, SqlTokenKind::String}, "ON"));
}

}  // namespace
}  // namespace vesk::core
