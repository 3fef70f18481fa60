/*
 * Checks how quote_ident and quote_qualified write names for each dialect.
 */
#include "core/dialect/quoting.h"

#include <gtest/gtest.h>

namespace vesk::core {
namespace {

TEST(Quoting, QuoteIdentDoublesOnlyTheDialectsQuote) {
  struct Case {
    SqlDialect dialect;
    const char* in;
    const char* out;
  };
  // A quote of the other kind cannot end the name, so it stays single. An empty name still gives a
  // pair of quotes.
  const Case cases[] = {
      {SqlDialect::Postgres, "a\"b", "\"a\"\"b\""}, {SqlDialect::MySql, "a`b", "`a``b`"},
      {SqlDialect::MySql, "a\"b", "`a\"b`"},        {SqlDialect::Sqlite, "a`b", "\"a`b\""},
      {SqlDialect::Postgres, "", "\"\""},           {SqlDialect::MySql, "", "``"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_ident(c.dialect, c.in), c.out) << c.in;
}

// Schema and table are quoted separately, so the dot stays outside the quotes.
TEST(Quoting, QuoteQualifiedAlwaysWritesTheSchema) {
  EXPECT_EQ(quote_qualified(SqlDialect::Postgres, {"public", "order items"}), "\"public\".\"order items\"");
  EXPECT_EQ(quote_qualified(SqlDialect::Sqlite, {"main", "t"}), "\"main\".\"t\"");
  EXPECT_EQ(quote_qualified(SqlDialect::MySql, {"shop", "t"}), "`shop`.`t`");
}

}  // namespace
}  // namespace vesk::core
