/*
 * Places a caret in SQL text and checks what complete_sql finds there: the kind of name that fits,
 * the prefix already typed, the range to replace and the tables whose columns apply. Names in the
 * text are looked up in a small catalog, which supplies the schema when the text leaves it out.
 * Carets are byte offsets, and the tables are compared in the order found.
 */
#include "engine/editor/sql_completion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::engine {
namespace {

// "Invoices" is the one name with a capital and the one outside public, for the quoted and the
// schema cases.
const std::vector<core::TableEntry> catalog{
    {.schema = "public", .name = "users"},
    {.schema = "public", .name = "orders"},
    {.schema = "sales", .name = "Invoices"},
};

std::string tables_text(const CompletionScope& scope) {
  std::string out;
  for (const CompletionTable& table : scope.tables) out += (out.empty() ? "" : ",") + table.schema + "." + table.name;
  return out;
}

struct Case {
  std::string name;
  std::string sql;
  std::size_t caret;  // npos: the end of the text
  CompletionFit fit;
  std::string prefix;
  std::string tables;  // "schema.table,..." of the columns scope, or the schema of SchemaTables
  bool after_dot = false;
};

TEST(CompleteSql, ScopesAtTheCaret) {
  constexpr std::size_t end = std::string::npos;
  // Caret 9 stands right after "SELECT u.", so the alias is found in text that comes later. Caret
  // 17 splits "use" from "rs": no prefix is taken and the table counts as already named. ORDERS is
  // found in the catalog without any FROM. In the last row users appears again as u2 and is listed
  // once.
  const std::vector<Case> cases{
      {"after FROM and a blank", "SELECT * FROM ", end, CompletionFit::Tables, "", ""},
      {"a table name typed", "SELECT * FROM us", end, CompletionFit::Tables, "us", ""},
      {"alias named after the caret", "SELECT u. FROM users u", 9, CompletionFit::Columns, "", "public.users", true},
      {"WHERE is no alias", "SELECT * FROM users WHERE ", end, CompletionFit::Columns, "", "public.users"},
      {"only the statement at the caret", "SELECT 1; SELECT * FROM orders o WHERE o.", end, CompletionFit::Columns,
       "", "public.orders", true},
      {"a schema before the dot", "SELECT * FROM sales.", end, CompletionFit::SchemaTables, "", "sales", true},
      {"quoted names and AS", "SELECT i. FROM \"sales\".\"Invoices\" AS i", 9, CompletionFit::Columns, "",
       "sales.Invoices", true},
      {"a table name as qualifier", "SELECT ORDERS.", end, CompletionFit::Columns, "", "public.orders", true},
      {"a caret inside a name", "SELECT * FROM users WHERE", 17, CompletionFit::Columns, "", "public.users"},
      {"a column typed after a dot", "SELECT u.na FROM users u", 11, CompletionFit::Columns, "na", "public.users",
       true},
      {"an unknown qualifier", "SELECT x. FROM users", 9, CompletionFit::Columns, "", "", true},
      {"two tables, first seen kept", "SELECT  FROM users JOIN orders ON 1=1 JOIN users u2", 7,
       CompletionFit::Columns, "", "public.users,public.orders"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t caret = c.caret == end ? c.sql.size() : c.caret;
    const CompletionScope scope = complete_sql(catalog, core::SqlDialect::Postgres, c.sql, caret);
    EXPECT_EQ(scope.fit, c.fit);
    EXPECT_EQ(scope.prefix, c.prefix);
    EXPECT_EQ(scope.to, caret);
    // The range to replace covers just the prefix: "SELECT u.na" with the caret at 11 gives 9 to
    // 11.
    EXPECT_EQ(scope.from, caret - c.prefix.size());
    EXPECT_EQ(scope.after_dot, c.after_dot);
    EXPECT_EQ(c.fit == CompletionFit::SchemaTables ? scope.schema : tables_text(scope), c.tables);
  }
}

TEST(CompleteSql, StatementStartCaretClampAndTheLimitOfEight) {
  // The text is 13 bytes long, so the caret is at its end. The semicolon before the line break
  // starts a new statement, which makes "sel" its first word.
  const CompletionScope start = complete_sql(catalog, core::SqlDialect::Postgres, "SELECT 1;\nsel", 13);
  EXPECT_TRUE(start.at_statement_start);
  EXPECT_TRUE(start.offers_saved_queries());
  EXPECT_EQ(start.prefix, "sel");

  // Past the end, and inside a character: back to a character's start.
  const std::string text = "SELECT 'é'";
  EXPECT_EQ(complete_sql(catalog, core::SqlDialect::Postgres, text, 99).to, text.size());
  // The é takes bytes 8 and 9, so a caret at 9 would split it and is moved back to 8.
  EXPECT_EQ(complete_sql(catalog, core::SqlDialect::Postgres, text, 9).to, 8U);

  std::vector<core::TableEntry> many;
  std::string sql = "SELECT  FROM t0";
  // Nine tables are named, t0 already in the text and t1 to t8 joined on. The limit is eight, so
  // t7 is the last one kept and t8 is left out.
  for (int i = 0; i < 9; ++i) {
    many.push_back({.schema = "public", .name = "t" + std::to_string(i)});
    if (i > 0) sql += " JOIN t" + std::to_string(i) + " ON true";
  }
  const CompletionScope scope = complete_sql(many, core::SqlDialect::Postgres, sql, 7);
  ASSERT_EQ(scope.tables.size(), max_completion_tables);
  EXPECT_EQ(scope.tables.back().name, "t7");
}

TEST(CompleteSql, MySqlBackticksAndUnquoting) {
  const std::vector<core::TableEntry> mysql{{.schema = "shop", .name = "order items"}};
  const CompletionScope scope =
      complete_sql(mysql, core::SqlDialect::MySql, "SELECT o. FROM `order items` o", 9);
  EXPECT_EQ(tables_text(scope), "shop.order items");
  // Blanks outside the brackets go and the one inside stays. A quote that is never closed is left
  // in place, as the third line shows.
  EXPECT_EQ(unquote_sql_name("  [a b] "), "a b");
  EXPECT_EQ(unquote_sql_name("\"x\""), "x");
  EXPECT_EQ(unquote_sql_name("\"x"), "\"x");
}

}  // namespace
}  // namespace vesk::engine
