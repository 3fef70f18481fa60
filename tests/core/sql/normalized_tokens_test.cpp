/*
 * Checks that normalized_tokens gives equal lists for texts that differ only in layout and keyword
 * case, and different lists otherwise. One table compares pairs of texts, and a second test spells
 * out the kinds and texts of one result.
 */
#include "core/sql/normalized_tokens.h"

#include <gtest/gtest.h>

#include "core/sql/dialect_cases.h"

namespace vesk::core {
namespace {

TEST(NormalizedTokens, OnlyWhiteSpaceAndKeywordCaseMayDiffer) {
  // Spacing around a comma does not count, so "a, b" equals "a ,b". Strings and comments keep
  // their case, and a trailing semicolon is a difference.
  const struct {
    const char* dialects;
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"PMS", "SELECT  a -- x", "select a -- x", true},
      {"PMS", "select a -- x   ", "select\n\ta -- x", true},
      {"PS", "select a -- x\r\nfrom t", "select a -- x\nfrom t", true},
      {"PMS", "select 'A'", "select 'a'", false},
      {"PS", "select \"A\"", "select \"a\"", false},
      {"PMS", "select a /* X */", "select a /* x */", false},
      {"PMS", "select a -- x", "select a -- y", false},
      {"PMS", "select a", "select a;", false},
      {"PMS", "select 1", "select 2", false},
      {"PMS", "select a, b", "select a ,b", true},
      {"PMS", "SELECT \xC3\x84", "select \xC3\xA4", false},
  };
  for (const auto& c : cases) {
    for (SqlDialect dialect : test::dialects_of(c.dialects)) {
      EXPECT_EQ(normalized_tokens(c.a, dialect) == normalized_tokens(c.b, dialect), c.same)
          << test::dialect_letter(dialect) << ": " << c.a << " | " << c.b;
    }
  }
}

TEST(NormalizedTokens, KindsAndTexts) {
  using Pairs = std::vector<std::pair<SqlTokenKind, std::string>>;
  // The line comment loses the blank and the two bytes that follow "note", while the string keeps
  // its capital X.
  EXPECT_EQ(normalized_tokens("Select 'X' -- note \xC2\xA0\n/*c*/;", SqlDialect::Postgres),
            (Pairs{{SqlTokenKind::Word, "select"},
                   {SqlTokenKind::String, "'X'"},
                   {SqlTokenKind::LineComment, "-- note"},
                   {SqlTokenKind::BlockComment, "/*c*/"},
                   {SqlTokenKind::Semicolon, ";"}}));
}

}  // namespace
}  // namespace vesk::core
