// Catalog readings sent as one text statement: each "?" outside quotes and
// comments takes its literal, in order, and a count that differs is refused.

#include "core/engines/mysql/mysql_queries.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vesk::core {
namespace {

TEST(MySqlInlinePlaceholders, FillsOnlyThePlaceholdersOutsideQuotesAndComments) {
  struct Case {
    const char* sql;
    std::vector<std::string> literals;
    std::optional<std::string> inlined;
  };
  const Case cases[] = {
      {"SELECT a FROM t WHERE s = ? AND n = ?", {"'x'", "'y'"}, "SELECT a FROM t WHERE s = 'x' AND n = 'y'"},
      {"SELECT '?', \"?\", `?` FROM t WHERE s = ?", {"'x'"}, "SELECT '?', \"?\", `?` FROM t WHERE s = 'x'"},
      {"SELECT 'it\\'s ?' WHERE s = ?", {"NULL"}, "SELECT 'it\\'s ?' WHERE s = NULL"},
      {"SELECT 1 -- why?\nWHERE s = ? /* or? */", {"'x'"}, "SELECT 1 -- why?\nWHERE s = 'x' /* or? */"},
      // A literal holding "?" is not read again.
      {"WHERE a = ? AND b = ?", {"'?'", "'z'"}, "WHERE a = '?' AND b = 'z'"},
      {"WHERE a = ? AND b = ?", {"'x'"}, std::nullopt},
      {"WHERE a = ?", {"'x'", "'y'"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mysql_inline_placeholders(c.sql, c.literals), c.inlined) << c.sql;
  }
}

}  // namespace
}  // namespace vesk::core
