/*
 * Checks the WHERE text and the bound values that build_where_clause produces for PostgreSQL,
 * MySQL and SQLite, the errors it returns, and the literals of like_contains_pattern. Most checks
 * are rows of a table: a filter is put together with cond, all and any, then build runs it against
 * one grid of columns with a fresh parameter list. SQL and values are compared exactly, so a
 * change in spacing, brackets or binding order fails a row even when the query would mean the
 * same. No database is opened, so nothing here shows that an engine accepts the SQL.
 */
#include "core/dialect/filter.h"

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

// One grid for every dialect; the type names are what each engine reports.
std::vector<GridColumn> grid(SqlDialect dialect) {
  // A dialect that is neither PG nor MY takes the last name in each chain, which is the SQLite
  // one.
  const bool pg = dialect == PG, my = dialect == MY;
  // The type name matters as well as the value class. On PostgreSQL data is jsonb and is compared
  // as jsonb, while doc is json and is compared as text; day is a date and gets a plain
  // comparison, while created gets a range. Changing a type name here changes the SQL expected
  // below.
  return {
      col("id", pg ? "int4" : my ? "int" : "INTEGER", ValueClass::Integer, 1),
      col("name", pg ? "text" : my ? "varchar" : "TEXT", ValueClass::Text),
      col("price", pg ? "numeric" : my ? "decimal" : "REAL", ValueClass::Numeric),
      col("ratio", pg ? "float8" : "double", ValueClass::Numeric),
      col("cost", "money", ValueClass::Numeric),
      col("created", pg ? "timestamptz" : my ? "datetime" : "TIMESTAMP", ValueClass::DateTime),
      col("day", pg ? "date" : my ? "date" : "DATE", ValueClass::DateTime),
      col("flag", pg ? "bool" : my ? "tinyint" : "BOOLEAN", ValueClass::Bool),
      col("uid", "uuid", ValueClass::Uuid),
      col("data", pg ? "jsonb" : "json", ValueClass::Json),
      col("doc", "json", ValueClass::Json),
      col("mood", "mood", ValueClass::Enum),
      col("nick", "citext", ValueClass::Text),
      col("blob", pg ? "bytea" : "BLOB", ValueClass::Other),
  };
}

// The value defaults to empty for operators that take none, such as IsNull and IsEmpty.
FilterCondition cond(std::string column, FilterOp op, std::string value = "") {
  return FilterCondition{std::move(column), std::move(value), op};
}

// These conditions end up joined with AND, ahead of any groups.
TableFilter all(std::vector<FilterCondition> conditions) { return TableFilter{std::move(conditions), {}}; }

// Each inner list is one group, and the groups are joined with OR. An empty group is not dropped:
// it is written as 1 = 1 and so holds for every row.
TableFilter any(std::vector<std::vector<FilterCondition>> groups) { return TableFilter{{}, std::move(groups)}; }

// The clause with its values in the order they were bound.
struct Built {
  std::string sql;
  Strings params;
};

// Each call starts its own ParamList, so PostgreSQL numbering begins at $1 in each case and values
// of one case cannot leak into the next.
Result<Built> build(SqlDialect dialect, const TableFilter& filter) {
  ParamList params(dialect);
  const auto columns = grid(dialect);
  auto sql = build_where_clause(dialect, columns, filter, params);
  // The error is passed on unchanged, so Refusals can check the kind, message and detail that
  // build_where_clause set.
  if (!sql) return fail(std::move(sql.error()));
  return Built{*sql, params.values()};
}

// One row of the table: a filter and the exact output it must give.
struct Case {
  // Printed when the row fails, as the loop gives no other clue to which row it was.
  const char* what;
  SqlDialect dialect;
  TableFilter filter;
  // Starts with a space, so the clause can be put straight after a table name. An empty filter
  // gives an empty string, not a bare WHERE.
  std::string sql;
  // One entry for each bound value, which can be fewer than the uses in the SQL: PostgreSQL binds
  // a JSON path once and names $1 twice, while MySQL binds the same path again for each question
  // mark.
  Strings params;
};

// Contains, Starts and Like compare lower-cased text on both sides. Contains and Starts put !
// before %, _ and ! in the value, so 50%_off! becomes 50!%!_off!! and is then wrapped in % signs.
// Like leaves % and _ working as wildcards and escapes only the !, so A%b_! becomes a%b_!!. For
// SQLite the value is lowered for A-Z only, because its built-in LOWER does no more; lowering Ä in
// the value alone would stop it matching.
TEST(BuildWhereClause, WritesEachOperatorWithBoundTypedValues) {
  // A real day on a column with a time becomes a half-open range: 2026-12-31 gives at least
  // 2026-12-31 and below 2027-01-01, and 2024-02-28 ends at 2024-02-29 in a leap year. 2026-02-30
  // is no day, so it stays one plain comparison. IN is used when two or more groups test the same
  // column with the same operator for one value each; day ranges and MySQL yes/no tests do not
  // have that form and stay with OR. IsNot also accepts NULL, which a bare <> would leave out.
  const Case cases[] = {
      {"empty filter", PG, {}, "", {}},
      {"contains", PG, all({cond("name", FilterOp::Contains, "Ann")}), " WHERE LOWER(\"name\"::text) LIKE $1 ESCAPE '!'", {"%ann%"}},
      {"contains escapes", PG, all({cond("name", FilterOp::Contains, "50%_off!")}),
       " WHERE LOWER(\"name\"::text) LIKE $1 ESCAPE '!'", {"%50!%!_off!!%"}},
      {"contains lower-cases Unicode", MY, all({cond("name", FilterOp::Contains, "ÄRGER")}),
       " WHERE LOWER(CAST(`name` AS CHAR)) LIKE ? ESCAPE '!'", {"%ärger%"}},
      {"SQLite lower-cases A-Z only", LITE, all({cond("name", FilterOp::Contains, "ÄRGER")}),
       " WHERE LOWER(CAST(\"name\" AS TEXT)) LIKE ? ESCAPE '!'", {"%Ärger%"}},
      {"starts", PG, all({cond("name", FilterOp::Starts, "ab")}), " WHERE LOWER(\"name\"::text) LIKE $1 ESCAPE '!'", {"ab%"}},
      {"like keeps wildcards", PG, all({cond("name", FilterOp::Like, "A%b_!")}),
       " WHERE LOWER(\"name\"::text) LIKE $1 ESCAPE '!'", {"a%b_!!"}},
      {"integer", PG, all({cond("id", FilterOp::Is, "42")}), " WHERE \"id\" = $1::bigint", {"42"}},
      {"integer column, decimal value", PG, all({cond("id", FilterOp::Is, "4.5")}), " WHERE \"id\" = $1::numeric", {"4.5"}},
      {"plus sign dropped", PG, all({cond("id", FilterOp::Gte, " +7 ")}), " WHERE \"id\" >= $1::bigint", {"7"}},
      {"numeric", PG, all({cond("price", FilterOp::Lt, "9.5")}), " WHERE \"price\" < $1::numeric", {"9.5"}},
      {"float", PG, all({cond("ratio", FilterOp::Gt, "1e3")}), " WHERE \"ratio\" > $1::float8", {"1e3"}},
      {"money", PG, all({cond("cost", FilterOp::Lte, "3")}), " WHERE \"cost\" <= $1::money", {"3"}},
      // Keys are the database's own texts, bound as read in the column's type.
      {"a float key", PG, all({cond("ratio", FilterOp::KeyEquals, "NaN")}), " WHERE \"ratio\" = $1::\"float8\"", {"NaN"}},
      {"a money key", PG, all({cond("cost", FilterOp::KeyEquals, "$12.50")}), " WHERE \"cost\" = $1::\"money\"",
       {"$12.50"}},
      {"a MySQL double key", MY, all({cond("ratio", FilterOp::KeyEquals, "0.10000000149011612")}),
       " WHERE `ratio` = ?", {"0.10000000149011612"}},
      {"a MySQL yes/no key", MY, all({cond("flag", FilterOp::KeyEquals, "2")}), " WHERE `flag` = ?", {"2"}},
      {"a marked text key", MY, all({cond("name", FilterOp::KeyEquals, std::string(marked_text_prefix) + '\0' + "k")}),
       " WHERE `name` = ?", {std::string(1, '\0') + "k"}},
      {"day range on timestamptz", PG, all({cond("created", FilterOp::Is, " 2026-10-01 ")}),
       " WHERE (\"created\" >= $1::timestamptz AND \"created\" < $2::timestamptz)", {"2026-10-01", "2026-10-02"}},
      {"not a day", PG, all({cond("created", FilterOp::Is, "2026-02-30")}), " WHERE \"created\" = $1::timestamptz",
       {"2026-02-30"}},
      {"date column compares the day", PG, all({cond("day", FilterOp::Is, "2026-10-01")}), " WHERE \"day\" = $1::date",
       {"2026-10-01"}},
      {"is not with a day range", PG, all({cond("created", FilterOp::IsNot, "2024-02-28")}),
       " WHERE (\"created\" IS NULL OR NOT (\"created\" >= $1::timestamptz AND \"created\" < $2::timestamptz))",
       {"2024-02-28", "2024-02-29"}},
      {"key equals is never a range", PG, all({cond("created", FilterOp::KeyEquals, "2026-10-01")}),
       " WHERE \"created\" = $1::timestamptz", {"2026-10-01"}},
      {"is not", PG, all({cond("name", FilterOp::IsNot, "x")}), " WHERE (\"name\" IS NULL OR \"name\" <> $1)", {"x"}},
      {"is empty", PG, all({cond("name", FilterOp::IsEmpty)}), " WHERE (\"name\" IS NULL OR \"name\"::text = '')", {}},
      {"is not empty", MY, all({cond("name", FilterOp::IsNotEmpty)}),
       " WHERE (`name` IS NOT NULL AND CAST(`name` AS CHAR) <> '')", {}},
      {"is null ignores the value", LITE, all({cond("name", FilterOp::IsNull, "x")}), " WHERE \"name\" IS NULL", {}},
      {"is not null", PG, all({cond("name", FilterOp::IsNotNull)}), " WHERE \"name\" IS NOT NULL", {}},
      {"PostgreSQL yes/no", PG, all({cond("flag", FilterOp::Is, "Yes")}), " WHERE \"flag\" = $1::boolean", {"true"}},
      {"uuid", PG, all({cond("uid", FilterOp::Is, " 123E4567-E89B-12D3-A456-426614174000 ")}), " WHERE \"uid\" = $1::uuid",
       {"123E4567-E89B-12D3-A456-426614174000"}},
      {"jsonb", PG, all({cond("data", FilterOp::Is, "{\"a\": 1}")}), " WHERE \"data\" = $1::jsonb", {"{\"a\": 1}"}},
      {"json compares text", PG, all({cond("doc", FilterOp::Is, "[1]")}), " WHERE \"doc\"::text = $1", {"[1]"}},
      {"enum compares text", PG, all({cond("mood", FilterOp::Is, "ok")}), " WHERE \"mood\"::text = $1", {"ok"}},
      {"other text type compares text", PG, all({cond("nick", FilterOp::Is, "Bo")}), " WHERE \"nick\"::text = $1", {"Bo"}},
      {"MySQL number", MY, all({cond("price", FilterOp::Gt, "+1.5")}), " WHERE `price` > CAST(? AS DECIMAL(65, 30))", {"1.5"}},
      {"MySQL day range", MY, all({cond("created", FilterOp::Is, "2026-12-31")}),
       " WHERE (`created` >= CAST(? AS DATETIME(6)) AND `created` < CAST(? AS DATETIME(6)))", {"2026-12-31", "2027-01-01"}},
      {"MySQL date", MY, all({cond("day", FilterOp::Lt, "2026-12-31")}), " WHERE `day` < CAST(? AS DATE)", {"2026-12-31"}},
      {"MySQL json", MY, all({cond("data", FilterOp::Is, "[1]")}), " WHERE `data` = CAST(? AS JSON)", {"[1]"}},
      {"MySQL yes", MY, all({cond("flag", FilterOp::Is, "Yes")}), " WHERE `flag` <> 0", {}},
      {"MySQL is not off", MY, all({cond("flag", FilterOp::IsNot, "off")}), " WHERE (`flag` IS NULL OR NOT (`flag` = 0))", {}},
      {"SQLite true", LITE, all({cond("flag", FilterOp::Is, "true")}),
       " WHERE LOWER(CAST(\"flag\" AS TEXT)) IN (?, ?, ?)", {"true", "t", "1"}},
      {"SQLite is not no", LITE, all({cond("flag", FilterOp::IsNot, "no")}),
       " WHERE (\"flag\" IS NULL OR NOT (LOWER(CAST(\"flag\" AS TEXT)) IN (?, ?, ?)))", {"false", "f", "0"}},
      {"SQLite day range on any type but date", LITE, all({cond("created", FilterOp::Is, "2026-10-01")}),
       " WHERE (\"created\" >= ? AND \"created\" < ?)", {"2026-10-01", "2026-10-02"}},
      {"SQLite other compares text", LITE, all({cond("blob", FilterOp::Is, "x")}), " WHERE CAST(\"blob\" AS TEXT) = ?", {"x"}},
      {"SQLite number", LITE, all({cond("id", FilterOp::Is, "+3")}), " WHERE \"id\" = ?", {"3"}},
      {"IN shortcut", PG,
       any({{cond("id", FilterOp::Is, "1")}, {cond("id", FilterOp::Is, "2")}, {cond("id", FilterOp::Is, "3")}}),
       " WHERE \"id\" IN ($1::bigint, $2::bigint, $3::bigint)", {"1", "2", "3"}},
      {"IN shortcut reads enum as text", PG,
       any({{cond("mood", FilterOp::KeyEquals, "a")}, {cond("mood", FilterOp::KeyEquals, "b")}}),
       " WHERE \"mood\"::text IN ($1, $2)", {"a", "b"}},
      {"different ops use OR", PG, any({{cond("id", FilterOp::Is, "1")}, {cond("id", FilterOp::IsNot, "2")}}),
       " WHERE ((\"id\" = $1::bigint) OR ((\"id\" IS NULL OR \"id\" <> $2::bigint)))", {"1", "2"}},
      {"a single group uses OR form", PG, any({{cond("id", FilterOp::Is, "1")}}), " WHERE ((\"id\" = $1::bigint))", {"1"}},
      {"day values use OR form", PG, any({{cond("created", FilterOp::Is, "2026-10-01")}, {cond("created", FilterOp::Is, "x")}}),
       " WHERE (((\"created\" >= $1::timestamptz AND \"created\" < $2::timestamptz)) OR (\"created\" = $3::timestamptz))",
       {"2026-10-01", "2026-10-02", "x"}},
      {"MySQL yes/no never IN", MY, any({{cond("flag", FilterOp::Is, "y")}, {cond("flag", FilterOp::Is, "n")}}),
       " WHERE ((`flag` <> 0) OR (`flag` = 0))", {}},
      {"empty group holds", PG, any({{}, {cond("id", FilterOp::Is, "1")}}), " WHERE ((1 = 1) OR (\"id\" = $1::bigint))", {"1"}},
      {"conditions before groups", MY,
       TableFilter{{cond("name", FilterOp::Starts, "a")}, {{cond("id", FilterOp::Is, "1")}, {cond("id", FilterOp::Is, "2")}}},
       " WHERE LOWER(CAST(`name` AS CHAR)) LIKE ? ESCAPE '!' AND `id` IN (CAST(? AS DECIMAL(65, 30)), CAST(? AS DECIMAL(65, 30)))",
       {"a%", "1", "2"}},
      {"PostgreSQL JSON path binds the path once", PG, all({cond("data.address.city", FilterOp::IsNot, "Oslo")}),
       " WHERE ((\"data\"::jsonb #>> $1::text[]) IS NULL OR (\"data\"::jsonb #>> $1::text[]) <> $2)", {"{address,city}", "Oslo"}},
      {"PostgreSQL path segments that need quoting", PG, all({cond("data.a b.x,y.q\"\\.null", FilterOp::Contains, "v")}),
       " WHERE LOWER((\"data\"::jsonb #>> $1::text[])::text) LIKE $2 ESCAPE '!'",
       {"{\"a b\",\"x,y\",\"q\\\"\\\\\",\"null\"}", "%v%"}},
      {"MySQL JSON path binds each use", MY, all({cond("data.a", FilterOp::IsEmpty)}),
       " WHERE (JSON_UNQUOTE(JSON_EXTRACT(`data`, ?)) IS NULL OR CAST(JSON_UNQUOTE(JSON_EXTRACT(`data`, ?)) AS CHAR) = '')",
       {"$.\"a\"", "$.\"a\""}},
      {"SQLite JSON path", LITE, all({cond("data.k\"ey", FilterOp::Is, "1")}), " WHERE json_extract(\"data\", ?) = ?",
       {"$.\"k\\\"ey\"", "1"}},
  };
  // The rows do not depend on each other, so a new one can go anywhere in the table.
  for (const Case& c : cases) {
    auto built = build(c.dialect, c.filter);
    // Stops the whole test at a refused filter, because there is no SQL to read from a failed
    // result. The checks after it let the loop go on, so one run can report several wrong rows.
    ASSERT_TRUE(built) << c.what << ": " << built.error().message;
    EXPECT_EQ(built->sql, c.sql) << c.what;
    EXPECT_EQ(built->params, c.params) << c.what;
  }
}

// The marker stands for each column of the grid in turn, and the tests are joined with OR inside
// one pair of brackets, so a further AND would apply to the whole search.
TEST(BuildWhereClause, AnyColumnSearchesEveryColumnAsText) {
  // Two columns of its own keep the expected text short. The integer column is cast to text, so a
  // search also looks into numbers.
  const std::vector<GridColumn> two = {col("a", "text", ValueClass::Text), col("b", "int4", ValueClass::Integer)};
  // X_ is lowered and its underscore escaped, which gives %x!_% as the pattern.
  const TableFilter filter = all({cond(std::string(any_column_marker), FilterOp::Contains, "X_")});
  ParamList pg(PG);
  EXPECT_EQ(*build_where_clause(PG, two, filter, pg),
            " WHERE (LOWER(\"a\"::text) LIKE $1 ESCAPE '!' OR LOWER(\"b\"::text) LIKE $1 ESCAPE '!')");
  // PostgreSQL can name $1 again, so the pattern is bound once for both columns.
  EXPECT_EQ(pg.values(), Strings{"%x!_%"});
  ParamList my(MY);
  EXPECT_EQ(*build_where_clause(MY, two, filter, my),
            " WHERE (LOWER(CAST(`a` AS CHAR)) LIKE ? ESCAPE '!' OR LOWER(CAST(`b` AS CHAR)) LIKE ? ESCAPE '!')");
  // A plain question mark takes the next value, so MySQL needs the pattern once for each column.
  EXPECT_EQ(my.values(), (Strings{"%x!_%", "%x!_%"}));
  ParamList none(LITE);
  // With no columns nothing can match. Dropping the condition would return each row of the table
  // instead.
  EXPECT_EQ(*build_where_clause(LITE, {}, filter, none), " WHERE 1 = 0");
  // The constant condition has no placeholder, so a value bound here would have nothing to go
  // with.
  EXPECT_TRUE(none.values().empty());
}

// Input that does not fit its column is refused before any SQL is returned. Column names are
// matched by exact case, so Name does not find name. A dotted name needs a JSON column and no
// empty segment: data. and data.a..b fail, and so does name.first on a text column. 1e400 is
// written like a number but lies beyond the range of a double.
TEST(BuildWhereClause, Refusals) {
  struct Refusal {
    SqlDialect dialect;
    TableFilter filter;
    std::string message;
    // The column text at fault. For nope.a it is only nope, the part that was looked up; for a bad
    // path such as data.a..b it is the whole text. Without a value the error must carry no detail
    // at all.
    std::optional<std::string> detail;
  };
  // The marker is made into a std::string because cond takes one.
  const std::string any_col = std::string(any_column_marker);
  const Refusal cases[] = {
      {PG, all({cond("id", FilterOp::Is, "4x")}), "That is not a number", std::nullopt},
      {MY, all({cond("price", FilterOp::Is, "")}), "That is not a number", std::nullopt},
      {LITE, all({cond("id", FilterOp::Lt, "1e400")}), "That is not a number", std::nullopt},
      {MY, all({cond("flag", FilterOp::Is, "maybe")}), "Use yes or no", std::nullopt},
      {PG, all({cond("flag", FilterOp::Is, "maybe")}), "Use yes or no", std::nullopt},
      {PG, all({cond("uid", FilterOp::Is, "nope")}), "Use a unique ID like 123e4567-e89b-12d3-a456-426614174000", std::nullopt},
      {PG, all({cond(any_col, FilterOp::Is, "x")}), "Any column supports contains", std::nullopt},
      {PG, all({cond("missing", FilterOp::Is, "x")}), "That column does not exist", "missing"},
      {PG, all({cond("Name", FilterOp::Is, "x")}), "That column does not exist", "Name"},
      {PG, all({cond("name.first", FilterOp::Is, "x")}), "That column does not exist", "name.first"},
      {PG, all({cond("data.", FilterOp::Is, "x")}), "That column does not exist", "data."},
      {PG, all({cond("data.a..b", FilterOp::Is, "x")}), "That column does not exist", "data.a..b"},
      {PG, all({cond("nope.a", FilterOp::Is, "x")}), "That column does not exist", "nope"},
      {PG, any({{cond("id", FilterOp::Is, "1")}, {cond("id", FilterOp::Is, "two")}}), "That is not a number", std::nullopt},
      // The first failing condition decides.
      {PG, all({cond("id", FilterOp::Is, "x"), cond("flag", FilterOp::Is, "maybe")}), "That is not a number", std::nullopt},
  };
  for (const Refusal& c : cases) {
    auto built = build(c.dialect, c.filter);
    // An accepted filter stops the test here, since a result that succeeded has no error to read.
    ASSERT_FALSE(built) << c.message;
    // Each refusal shares this kind, so only the message and the detail tell them apart.
    EXPECT_EQ(built.error().kind, ErrorKind::Other);
    EXPECT_EQ(built.error().message, c.message);
    EXPECT_EQ(built.error().detail, c.detail) << c.message;
  }
}

// The function returns a finished SQL literal with its quotes, not a value to bind. The last
// argument says whether a backslash is an escape character inside literals.
TEST(LikeContainsPattern, InlineLiterals) {
  // The quote is doubled to stay inside the literal. Nothing was escaped with !, so no ESCAPE
  // clause follows.
  EXPECT_EQ(like_contains_pattern("it's", LikeMatch::Contains, false), "'%it''s%'");
  // The first % belongs to the text and is escaped; the second is the wildcard that Starts adds.
  EXPECT_EQ(like_contains_pattern("5%", LikeMatch::Starts, false), "'5!%%' ESCAPE '!'");
  // In these cases Starts has the ESCAPE clause even for an empty text, while Contains has it only
  // when a character was escaped.
  EXPECT_EQ(like_contains_pattern("", LikeMatch::Starts, false), "'%' ESCAPE '!'");
  EXPECT_EQ(like_contains_pattern("", LikeMatch::Contains, false), "'%%'");
  // Both _ and ! get a ! in front: a_b! becomes a!_b!!.
  EXPECT_EQ(like_contains_pattern("a_b!", LikeMatch::Contains, false), "'%a!_b!!%' ESCAPE '!'");
  // With backslash escapes on, a backslash could otherwise escape the closing quote.
  EXPECT_EQ(like_contains_pattern("x\\' OR 1=1 -- ", LikeMatch::Contains, true), "'%x\\\\'' OR 1=1 -- %'");
  // With backslash escapes off, a backslash is an ordinary character. Doubling it would search for
  // two.
  EXPECT_EQ(like_contains_pattern("x\\", LikeMatch::Contains, false), "'%x\\%'");
}

}  // namespace
}  // namespace vesk::core
