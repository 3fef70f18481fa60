/*
 * Pins the exact SQL built for reading tables in PostgreSQL, MySQL and SQLite: pages, counts,
 * distinct values and exports. A page query cuts long values and selects their full length in
 * extra columns after the visible ones, listing the affected columns in cut_columns.
 * split_row_key_values and decode_page_rows later use that list to fold the lengths back into the
 * cells. The SQL text and the row decoding therefore depend on the same column order and have to
 * change together.
 */
#include "core/dialect/table_queries.h"

#include <gtest/gtest.h>

#include "core/dialect/cell_texts.h"
#include "dialect_fixtures.h"

namespace vesk::core {
namespace {

using test::col;
using test::PG;
using test::MY;
using test::LITE;
using Strings = std::vector<std::string>;

// The tests that use this name for MySQL or SQLite get "public" quoted as the schema there too.
const TableRef table{"public", "t"};

PageRequest page(std::uint32_t limit = 50, std::uint64_t offset = 0) {
  PageRequest request;
  request.limit = limit;
  request.offset = offset;
  return request;
}

// The integer key is selected whole, while the text column gets a length column whose number
// matches its own: c1 and n1. The limit is measured in bytes but the cut is made in characters. A
// 5000-byte value comes back as its first 2048 characters with "5000" in n1; one of exactly 4096
// bytes comes back whole with a null n1.
TEST(TablePageSql, CutsLongValuesAndOrdersByTheKey) {
  const std::vector<GridColumn> columns = {col("id", "int4", ValueClass::Integer, 1), col("body", "text", ValueClass::Text)};
  auto query = table_page_sql(PG, table, columns, page(50, 100), std::nullopt);
  ASSERT_TRUE(query);
  EXPECT_EQ(query->sql,
            "SELECT \"id\"::text AS \"c0\", CASE WHEN octet_length(\"body\"::text) > 4096 THEN left(\"body\"::text, 2048) "
            "ELSE \"body\"::text END AS \"c1\", CASE WHEN octet_length(\"body\"::text) > 4096 THEN "
            "octet_length(\"body\"::text)::text END AS \"n1\" FROM \"public\".\"t\" ORDER BY \"public\".\"t\".\"id\" "
            "LIMIT 50 OFFSET 100");
  EXPECT_EQ(query->cut_columns, std::vector<std::size_t>{1});
  EXPECT_TRUE(query->params.empty());
}

TEST(TablePageSql, BinaryColumnsPerDialect) {
  // Both "bits" and "on" have the type bit, yet the value class decides: the first is treated as
  // binary, the second becomes a plain number in text form and is not cut.
  const std::vector<GridColumn> my_columns = {col("b", "blob", ValueClass::Other, 1), col("bits", "bit", ValueClass::Other),
                                              col("on", "bit", ValueClass::Bool)};
  auto my = table_page_sql(MY, {"shop", "t"}, my_columns, page(10), std::nullopt);
  ASSERT_TRUE(my);
  // Binary values travel as text: a zero character, a marker and hex digits. The cast to BINARY
  // matters for bit columns, because HEX of a number would give the hex form of the number and
  // lose the leading zero bytes.
  EXPECT_EQ(my->sql,
            "SELECT CASE WHEN LENGTH(`b`) > 4096 THEN CONCAT(CHAR(0), 'vesk-binary:', HEX(LEFT(`b`, 2048))) ELSE "
            "CASE WHEN `b` IS NULL THEN NULL ELSE CONCAT(CHAR(0), 'vesk-binary:', HEX(`b`)) END END AS `c0`, "
            "CASE WHEN LENGTH(`bits`) > 4096 THEN CONCAT(CHAR(0), 'vesk-binary:', HEX(LEFT(`bits`, 2048))) ELSE "
            "CASE WHEN `bits` IS NULL THEN NULL ELSE CONCAT(CHAR(0), 'vesk-binary:', HEX(CAST(`bits` AS BINARY))) END "
            "END AS `c1`, CAST(CAST(`on` AS UNSIGNED) AS CHAR) AS `c2`, "
            "CASE WHEN LENGTH(`b`) > 4096 THEN CAST(LENGTH(`b`) AS CHAR) END AS `n0`, "
            "CASE WHEN LENGTH(`bits`) > 4096 THEN CAST(LENGTH(`bits`) AS CHAR) END AS `n1` "
            "FROM `shop`.`t` ORDER BY `shop`.`t`.`b` LIMIT 10 OFFSET 0");
  // The positions refer to the visible columns, and n0 and n1 follow in this same order.
  EXPECT_EQ(my->cut_columns, (std::vector<std::size_t>{0, 1}));

  const std::vector<GridColumn> lite_columns = {col("b", "BLOB", ValueClass::Other)};
  auto lite = table_page_sql(LITE, {"main", "t"}, lite_columns, page(5), std::nullopt);
  ASSERT_TRUE(lite);
  // SQLite values carry their own type, so typeof is asked for each value instead of relying on
  // the declared column type. The length is taken from a BLOB cast to count bytes, since length of
  // a text counts characters and stops at a zero character. Text that itself begins with a zero
  // character gets the vesk-text marker, which keeps it from being read as marked binary. With no
  // key and no row identity, the order falls back to the column's text.
  EXPECT_EQ(lite->sql,
            "SELECT CASE WHEN length(CAST(\"b\" AS BLOB)) > 4096 THEN CASE WHEN typeof(\"b\") = 'blob' THEN char(0) || "
            "'vesk-binary:' || hex(substr(\"b\", 1, 2048)) WHEN substr(CAST(\"b\" AS BLOB), 1, length(CAST(char(0) AS BLOB))) = CAST(char(0) AS BLOB) THEN char(0) || "
            "'vesk-text:' || substr(CAST(\"b\" AS TEXT), 1, 2048) ELSE substr(CAST(\"b\" AS TEXT), 1, 2048) END ELSE CASE WHEN "
            "typeof(\"b\") = 'blob' THEN char(0) || 'vesk-binary:' || hex(\"b\") WHEN typeof(\"b\") IN ('integer', 'real') "
            "THEN \"b\" WHEN substr(CAST(\"b\" AS BLOB), 1, length(CAST(char(0) AS BLOB))) = CAST(char(0) AS BLOB) THEN char(0) || 'vesk-text:' || CAST(\"b\" AS TEXT) "
            "ELSE CAST(\"b\" AS TEXT) END END AS \"c0\", "
            "CASE WHEN length(CAST(\"b\" AS BLOB)) > 4096 THEN CAST(length(CAST(\"b\" AS BLOB)) AS TEXT) END AS \"n0\" "
            "FROM \"main\".\"t\" ORDER BY CAST(\"main\".\"t\".\"b\" AS TEXT) LIMIT 5 OFFSET 0");

  // PostgreSQL's geometric types have no octet_length: their text is measured.
  const std::vector<GridColumn> pg_columns = {col("raw", "bytea", ValueClass::Other, 1), col("at", "point", ValueClass::Other)};
  auto pg = table_page_sql(PG, table, pg_columns, page(5), std::nullopt);
  ASSERT_TRUE(pg);
  // A bytea is measured by its raw bytes and not by its text. In hex form 3000 bytes take 6002
  // characters, so measuring the text would cut a value that is within the limit.
  EXPECT_NE(pg->sql.find("CASE WHEN octet_length(\"raw\") > 4096 THEN left(\"raw\"::text, 2048)"), std::string::npos);
  EXPECT_NE(pg->sql.find("CASE WHEN octet_length(\"at\"::text) > 4096 THEN left(\"at\"::text, 2048)"), std::string::npos);
}

TEST(TablePageSql, SortsAndTieBreaks) {
  const std::vector<GridColumn> columns = {col("a", "text", ValueClass::Text), col("j", "jsonb", ValueClass::Json),
                                           col("n", "int4", ValueClass::Integer)};
  PageRequest request = page(20);
  // The single sort comes first and the entries of sorts follow it, so j leads and n breaks its
  // ties.
  request.sort = TableSort{"j", true};
  request.sorts = {TableSort{"n", false}};
  struct Case {
    SqlDialect dialect;
    std::optional<std::string_view> identity;
    // The expected text runs up to LIMIT, which proves that nothing else follows the last
    // tie-breaker.
    std::string order;
  };
  // Without a key, the row identity makes the order stable; without that too, all three columns
  // are added as text. Pages cut by LIMIT and OFFSET could otherwise repeat or skip rows that
  // compare equal. MySQL has no NULLS LAST, so a leading 0 or 1 expression puts nulls at the end.
  const Case cases[] = {
      {PG, "ctid",
       " ORDER BY \"public\".\"t\".\"j\"::text DESC NULLS LAST, \"public\".\"t\".\"n\" ASC NULLS LAST, ctid LIMIT"},
      {PG, std::nullopt,
       " ORDER BY \"public\".\"t\".\"j\"::text DESC NULLS LAST, \"public\".\"t\".\"n\" ASC NULLS LAST, "
       "\"public\".\"t\".\"a\"::text, \"public\".\"t\".\"j\"::text, \"public\".\"t\".\"n\"::text LIMIT"},
      {MY, std::nullopt,
       " ORDER BY CASE WHEN `public`.`t`.`j` IS NULL THEN 1 ELSE 0 END, CAST(`public`.`t`.`j` AS CHAR) DESC, "
       "CASE WHEN `public`.`t`.`n` IS NULL THEN 1 ELSE 0 END, `public`.`t`.`n` ASC, CAST(`public`.`t`.`a` AS CHAR), "
       "CAST(`public`.`t`.`j` AS CHAR), CAST(`public`.`t`.`n` AS CHAR) LIMIT"},
  };
  for (const Case& c : cases) {
    auto query = table_page_sql(c.dialect, table, columns, request, c.identity);
    ASSERT_TRUE(query);
    EXPECT_NE(query->sql.find(c.order), std::string::npos) << query->sql;
  }
  // Key columns come in key order, whatever their place in the table.
  const std::vector<GridColumn> keyed = {col("b", "int4", ValueClass::Integer, 2), col("a", "int4", ValueClass::Integer, 1)};
  // A key makes the identity needless: ctid is passed in but does not appear in the order.
  auto query = table_page_sql(PG, table, keyed, page(), "ctid");
  ASSERT_TRUE(query);
  EXPECT_NE(query->sql.find(" ORDER BY \"public\".\"t\".\"a\", \"public\".\"t\".\"b\" LIMIT"), std::string::npos);

  // An unknown sort column fails the whole query, and the detail names it, instead of being
  // dropped silently.
  request.sorts = {TableSort{"gone", false}};
  auto missing = table_page_sql(PG, table, columns, request, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "That column does not exist");
  EXPECT_EQ(missing.error().detail, "gone");
}

TEST(TablePageSql, ColumnLimitComesBeforeTheFilter) {
  std::vector<GridColumn> columns;
  // 833 text columns count twice, giving 1666 result columns, two more than PostgreSQL allows.
  for (int i = 0; i < 833; ++i) columns.push_back(col("t" + std::to_string(i), "text", ValueClass::Text));
  PageRequest request = page();
  // The filter names an unknown column, so each call has two possible errors and the one returned
  // shows which check ran first. MySQL gets past the column count and reports the filter.
  request.filter.conditions.push_back({"missing", "x", FilterOp::Is});
  auto pg = table_page_sql(PG, table, columns, request, std::nullopt);
  ASSERT_FALSE(pg);
  EXPECT_EQ(pg.error().message, "This table has too many columns to show at once");
  EXPECT_EQ(pg.error().hint, "Showing it needs 1666 result columns (long text, JSON and binary columns count twice) and "
                             "PostgreSQL allows 1664. Query the columns you need instead.");
  auto my = table_page_sql(MY, table, columns, request, std::nullopt);
  ASSERT_FALSE(my);
  EXPECT_EQ(my.error().message, "That column does not exist");
  request.filter = {};
  EXPECT_TRUE(table_page_sql(MY, table, columns, request, std::nullopt));
  // The 167 added columns are default-made and count twice as well, which gives exactly 2000, a
  // count SQLite still accepts.
  columns.resize(1000);
  EXPECT_TRUE(table_page_sql(LITE, table, columns, request, std::nullopt));
  // The integer adds one result column and the text two: 2000 + 1 + 2 = 2003.
  columns.push_back(col("x", "int", ValueClass::Integer));
  columns.push_back(col("y", "text", ValueClass::Text));
  auto lite = table_page_sql(LITE, table, columns, request, std::nullopt);
  ASSERT_FALSE(lite);
  EXPECT_NE(lite.error().hint->find("2003 result columns"), std::string::npos);
  EXPECT_NE(lite.error().hint->find("SQLite allows 2000"), std::string::npos);
}

TEST(TableQueries, CountDistinctAndExport) {
  const std::vector<GridColumn> columns = {col("id", "int4", ValueClass::Integer, 1), col("raw", "bytea", ValueClass::Other),
                                           col("bits", "bit", ValueClass::Other)};
  TableFilter filter;
  filter.conditions.push_back({"id", "5", FilterOp::Gt});
  auto count = count_rows_sql(PG, table, columns, filter);
  ASSERT_TRUE(count);
  // The value is bound as text and never written into the SQL; the cast makes the comparison
  // numeric.
  EXPECT_EQ(count->sql, "SELECT COUNT(*) FROM \"public\".\"t\" WHERE \"id\" > $1::bigint");
  EXPECT_EQ(count->params, Strings{"5"});

  EXPECT_EQ(distinct_values_sql(MY, {"shop", "t"}, "name", 100).sql,
            "SELECT DISTINCT CAST(`name` AS CHAR) AS v FROM `shop`.`t` WHERE `name` IS NOT NULL ORDER BY v LIMIT 100");
  // A quote inside a name is doubled, and a limit of 0 is written out as it is, not taken as "no
  // limit".
  EXPECT_EQ(distinct_values_sql(PG, table, "a\"b", 0).sql,
            "SELECT DISTINCT \"a\"\"b\"::text AS v FROM \"public\".\"t\" WHERE \"a\"\"b\" IS NOT NULL ORDER BY v LIMIT 0");

  ExportRequest request;
  request.filter = filter;
  auto pg = export_select_sql(PG, table, columns, request);
  ASSERT_TRUE(pg);
  // Exports read whole values: no length test, no length columns, and binary as bare hex without
  // the marker.
  EXPECT_EQ(pg->sql,
            "SELECT \"id\"::text AS \"c0\", encode(\"raw\",'hex') AS \"c1\", \"bits\"::text AS \"c2\" FROM \"public\".\"t\" "
            "WHERE \"id\" > $1::bigint ORDER BY \"public\".\"t\".\"id\"");
  EXPECT_EQ(pg->params, Strings{"5"});
  EXPECT_TRUE(pg->cut_columns.empty());

  auto my = export_select_sql(MY, table, columns, {});
  ASSERT_TRUE(my);
  EXPECT_EQ(my->sql,
            "SELECT CAST(`id` AS CHAR) AS `c0`, HEX(`raw`) AS `c1`, HEX(CAST(`bits` AS BINARY)) AS `c2` "
            "FROM `public`.`t` ORDER BY `public`.`t`.`id`");

  const std::vector<GridColumn> lite_columns = {col("k\"", "INTEGER", ValueClass::Integer, 1), col("b", "BLOB", ValueClass::Other)};
  auto lite = export_select_sql(LITE, {"main", "t"}, lite_columns, {});
  ASSERT_TRUE(lite);
  // One typeof column per exported column follows the values, in the same order and without an
  // alias, as the hex text alone would not tell a blob from a text.
  EXPECT_EQ(lite->sql,
            "SELECT CASE WHEN typeof(\"k\"\"\")='blob' THEN hex(\"k\"\"\") WHEN typeof(\"k\"\"\")='real' THEN \"k\"\"\" "
            "ELSE CAST(\"k\"\"\" AS TEXT) END AS \"c0\", "
            "CASE WHEN typeof(\"b\")='blob' THEN hex(\"b\") WHEN typeof(\"b\")='real' THEN \"b\" "
            "ELSE CAST(\"b\" AS TEXT) END AS \"c1\", typeof(\"k\"\"\"), "
            "typeof(\"b\") FROM \"main\".\"t\" ORDER BY \"main\".\"t\".\"k\"\"\"");
}

TEST(SplitRowKeyValues, TurnsLengthValuesIntoCutCellTexts) {
  const std::string cut(cut_cell_prefix);
  const std::vector<std::size_t> cut_columns = {1, 2};
  struct Case {
    PageRow row;
    PageRow out;
  };
  // Each row holds three visible cells, then the lengths for columns 1 and 2. Spaces and a plus
  // sign around a length are accepted. Words, negative numbers, a lone sign and
  // 18446744073709551616, one past the 64-bit range, leave the cell as it was. A null cell stays
  // null even with a valid length, and a row without lengths passes unchanged.
  const Case cases[] = {
      {{"1", "abc", "x", " 5000 ", std::nullopt}, {"1", cut + "5000:abc", "x"}},
      {{"1", "abc", "x", "abc", "+7"}, {"1", "abc", cut + "7:x"}},
      {{"1", std::nullopt, "x", "5000", "-1"}, {"1", std::nullopt, "x"}},
      {{"1", "abc", "x", "18446744073709551616", "+"}, {"1", "abc", "x"}},
      {{"1", "abc", "x"}, {"1", "abc", "x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_row_key_values(c.row, 3, cut_columns), c.out);
  EXPECT_EQ(decode_page_rows({cases[0].row, cases[1].row}, 3, cut_columns),
            (std::vector<PageRow>{cases[0].out, cases[1].out}));
}

}  // namespace
}  // namespace vesk::core
