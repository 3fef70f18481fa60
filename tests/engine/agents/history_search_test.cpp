/*
 * Tests the substring matcher behind history search, the rule for which parts of an entry it looks
 * at, and the helpers that shorten long text for listing or keeping. Needles are given in lower
 * case and still match upper-case SQL and titles. Shortened text carries a first line saying so,
 * and is_cut_for_listing must recognise that line.
 */
#include "engine/agents/history_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/store/listed_text.h"

namespace vesk::engine {
namespace {

TEST(HistorySearch, MatcherFindsExactlyTheSubstrings) {
  struct Case {
    std::string needle;
    std::string text;
    bool found;
  };
  // An empty needle matches any text. In "aabaaaabaaab" the match starts at byte 5, inside a
  // six-byte partial match from byte 0, so a matcher that skipped past the failed part would miss
  // it.
  const std::vector<Case> cases = {
      {"", "anything", true},
      {"abc", "", false},
      {"abc", "xxabcxx", true},
      {"abc", "ababab", false},
      // Borders that fall back more than once.
      {"aabaaab", "aabaaaabaaab", true},
      {"abab", "abaabab", true},
      {"aaab", "aaaaaaaaaaaaaaaaaaab", true},
      {"aaab", "aaaaaaaaaaaaaaaaaaaa", false},
      {"ßelect", "sßelect", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinearMatcher(c.needle).found_in(c.text), c.found) << c.needle << " in " << c.text;
  }
}

TEST(HistorySearch, OnlyTheHeadOfAnEntryIsSearchedAndTheTitleOnlyWithSql) {
  HistoryEntry entry;
  // The filler alone is as long as the searched head, so "FROM far" lies beyond it.
  entry.sql = "SELECT " + std::string(history_searched_bytes, 'x') + " FROM far";
  entry.title = "Monthly Report";
  EXPECT_TRUE(history_entry_matches(entry, LinearMatcher("select xx")));
  EXPECT_FALSE(history_entry_matches(entry, LinearMatcher("far")));
  EXPECT_TRUE(history_entry_matches(entry, LinearMatcher("monthly")));
  // The title still holds the word, but an entry with empty SQL matches nothing by its title.
  entry.sql.clear();
  EXPECT_FALSE(history_entry_matches(entry, LinearMatcher("monthly")));
}

TEST(ListedText, CutsAtACharacterWithALineThatIsNotSql) {
  EXPECT_EQ(utf8_prefix("abc", 5), "abc");
  // "é" is two bytes: a cut through it keeps neither.
  EXPECT_EQ(utf8_prefix("aé", 2), "a");
  EXPECT_EQ(utf8_prefix("aé", 3), "aé");
  EXPECT_EQ(cut_for_listing("short", 10), "short");
  // The limit counts only the kept SQL, not the added line: 8 of 11 bytes leaves "SELECT 1".
  const std::string cut = cut_for_listing("SELECT 1234", 8);
  EXPECT_EQ(cut, "VESK shows only the first 8 of the 11 bytes of this text; the whole text is kept.\nSELECT 1");
  EXPECT_TRUE(is_cut_for_listing(cut));
  const std::string kept = cut_for_keeping(std::string(70'000, 'a'), 65'536);
  EXPECT_TRUE(kept.starts_with("VESK kept only the first 65,536 of the 70,000 bytes of this text.\naaa")) << kept;
  EXPECT_TRUE(is_cut_for_listing(kept));
  EXPECT_FALSE(is_cut_for_listing("SELECT 1"));
}

}  // namespace
}  // namespace vesk::engine
