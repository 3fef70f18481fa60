/*
 * Runs three text scanners over tables of input and expected output: one splits the first
 * parenthesised list, one strips identifier quotes, and one cuts a table item into a head and its
 * constraint clauses. None of them takes a dialect, so the cases mix the quoting styles of several
 * engines. Failed expectations print the input text, which identifies the case in the loop.
 */
#include "core/catalog/definition_scanning.h"

#include <gtest/gtest.h>

namespace vesk::core {
namespace {

using Strings = std::vector<std::string>;

// Commas and parentheses inside quotes, brackets, comments or nested groups do not split. Items
// are trimmed, Unicode spaces included, and empty ones are dropped. An item is kept once a comma
// or the closing parenthesis ends it, so the unclosed "(a, b" gives just "a". With a stray ")" the
// depth starts at -1: in ") ( (a, b)" the first "(" brings it back to 0 and the second one opens
// the group.
TEST(SplitFirstParenList, TopLevelItemsOfTheFirstGroup) {
  const struct {
    const char* text;
    Strings items;
  } cases[] = {
      {"CREATE TABLE t (a INT, b TEXT DEFAULT 'x,y', CHECK (a > 0));", {"a INT", "b TEXT DEFAULT 'x,y'", "CHECK (a > 0)"}},
      {"f(a, (b, c), d)", {"a", "(b, c)", "d"}},
      {"(a) (b)", {"a"}},
      {"(a,,b)", {"a", "b"}},
      {"()", {}},
      {"no parentheses, here", {}},
      {"", {}},
      {"(a, b", {"a"}},
      {"(\"a,b\", c)", {"\"a,b\"", "c"}},
      {"(`a,b`, [c,d], e)", {"`a,b`", "[c,d]", "e"}},
      {"(a /* , ( */, b -- , )\n)", {"a /* , ( */", "b -- , )"}},
      {"( \xC2\xA0x\xE3\x80\x80 ,\ty\n)", {"x", "y"}},
      // A stray ")" first: the group opens only at a "(" met at depth zero.
      {") (x) (a, b)", {}},
      {") ( (a, b)", {"a", "b"}},
      {"CREATE INDEX i ON t (a COLLATE nocase, \"b\" DESC) WHERE (x)", {"a COLLATE nocase", "\"b\" DESC"}},
      // '#' is no comment and double quotes are names, whatever engine wrote the text.
      {"(a # x, b)", {"a # x", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_first_paren_list(c.text), c.items) << c.text;
}

// The first character decides whether the text is quoted; if so, the first and last characters go,
// and the last is not compared with the closer, so "[abc" gives "ab". Doubled closers are then
// halved: "a""" with its outer quotes removed leaves a"", which becomes a". A lone quote is too
// short to be a pair and stays, as does text whose quote comes later, like a"b".
TEST(UnquoteIdentifier, QuotesRemovedAndDoubledClosersMadeSingle) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\"a\"\"b\"", "a\"b"},
      {"[x]]y]", "x]y"},
      {"'it''s'", "it's"},
      {"`a``b`", "a`b"},
      {"\"\"", ""},
      {"[abc", "ab"},
      {"MixedCase", "MixedCase"},
      {"\"MixedCase\"", "MixedCase"},
      {"\"", "\""},
      {"", ""},
      {"a\"b\"", "a\"b\""},
      {"\"a\"\"\"", "a\""},
  };
  for (const auto& c : cases) EXPECT_EQ(unquote_identifier(c.in), c.out) << c.in;
}

// A clause starts at a constraint keyword at depth zero, outside quotes and comments, and runs to
// the next one. CONSTRAINT with its name stays joined to the clause it names, and the NULL or
// DEFAULT after ON DELETE SET starts nothing new. A lone "primary" is no keyword without "key". In
// "k INT ) NOT NULL ( DEFAULT 1" the stray ")" puts the depth at -1, so NOT NULL stays in the
// head; "(" restores 0 and DEFAULT is recognised.
TEST(ScanTableConstraints, HeadAndClauses) {
  const struct {
    const char* item;
    const char* head;
    Strings clauses;
  } cases[] = {
      {"id INTEGER CONSTRAINT pk PRIMARY KEY AUTOINCREMENT NOT NULL DEFAULT 0 REFERENCES t(x) ON DELETE SET NULL",
       "id INTEGER",
       {"CONSTRAINT pk PRIMARY KEY AUTOINCREMENT", "NOT NULL", "DEFAULT 0", "REFERENCES t(x) ON DELETE SET NULL"}},
      {"CONSTRAINT fk FOREIGN KEY (a) REFERENCES p(id) ON DELETE SET DEFAULT",
       "",
       {"CONSTRAINT fk FOREIGN KEY (a) REFERENCES p(id) ON DELETE SET DEFAULT"}},
      {"price REAL CHECK (price > 0) DEFAULT (1.5)", "price REAL", {"CHECK (price > 0)", "DEFAULT (1.5)"}},
      {"a INT DEFAULT NULL", "a INT", {"DEFAULT NULL"}},
      {"b TEXT DEFAULT 'NOT NULL'", "b TEXT", {"DEFAULT 'NOT NULL'"}},
      {"c TEXT", "c TEXT", {}},
      {"  d TEXT  ", "d TEXT", {}},
      {"e INT CHECK (x IS NOT NULL)", "e INT", {"CHECK (x IS NOT NULL)"}},
      {"f int primary key unique not null collate nocase", "f int",
       {"primary key", "unique", "not null", "collate nocase"}},
      {"g INT GENERATED ALWAYS AS (a + 1) STORED", "g INT", {"GENERATED ALWAYS AS (a + 1) STORED"}},
      {"FOREIGN KEY (a) REFERENCES p(id)", "", {"FOREIGN KEY (a) REFERENCES p(id)"}},
      {"FOREIGN  KEY (a) REFERENCES p(id)", "", {"FOREIGN  KEY (a)", "REFERENCES p(id)"}},
      {"UNIQUE (a, b)", "", {"UNIQUE (a, b)"}},
      {"PRIMARY KEY (a)", "", {"PRIMARY KEY (a)"}},
      {"h primary", "h primary", {}},
      {"i INT NULL", "i INT", {"NULL"}},
      {"NULL", "", {"NULL"}},
      {"\"default\" TEXT /* NOT NULL */ -- CHECK\n", "\"default\" TEXT /* NOT NULL */ -- CHECK", {}},
      {"j INT CONSTRAINT nn NOT NULL", "j INT", {"CONSTRAINT nn NOT NULL"}},
      {"k INT ) NOT NULL ( DEFAULT 1", "k INT ) NOT NULL (", {"DEFAULT 1"}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    // The head is the trimmed text before the first clause, so it is empty for an item that starts
    // with a clause and the whole item when there is none.
    const TableItemClauses scanned = scan_table_constraints(c.item);
    EXPECT_EQ(scanned.head, c.head) << c.item;
    EXPECT_EQ(scanned.clauses, c.clauses) << c.item;
  }
}

}  // namespace
}  // namespace vesk::core
