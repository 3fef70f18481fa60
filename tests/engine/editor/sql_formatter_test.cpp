/*
 * Pins the SQL formatter down with exact expected texts, then checks the promise behind it: apart
 * from layout and letter case, the output is the input. Most expectations go through formatted(),
 * which turns a refusal into text so that a mismatch shows the reason. The property test feeds
 * each result to only_layout_changed and then back into format_sql. The MySQL script and size
 * tests call format_sql directly, because they split the result again or inspect the error.
 */
#include "engine/editor/sql_formatter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sql/statement_splitter.h"

namespace vesk::engine {
namespace {

// The defaults stand for the common case, upper-case keywords and two spaces, so a test names only
// what it varies.
SqlFormatOptions options_of(core::SqlDialect dialect, bool uppercase = true, std::uint8_t indent = 2) {
  SqlFormatOptions options;
  options.dialect = dialect;
  options.uppercase_keywords = uppercase;
  options.indent_width = indent;
  return options;
}

std::string formatted(std::string_view sql, const SqlFormatOptions& options) {
  auto out = format_sql(sql, options);
  // The prefix keeps a refusal from passing as a layout, and the message then appears in the
  // failed comparison.
  if (!out) return "(refused) " + out.error().message;
  return *out;
}

TEST(SqlFormatter, LaysOutClausesStatementsAndKeywordCase) {
  const SqlFormatOptions pg = options_of(core::SqlDialect::Postgres);
  // A short select list stays on its clause's line. The semicolon ends the first statement, and a
  // blank line separates it from the next.
  EXPECT_EQ(formatted("select a, b from t where x = 1 order by a;select 2", pg),
            "SELECT a, b\nFROM t\nWHERE x = 1\nORDER BY a;\n\nSELECT 2");
  // Turning upper case off means lower-case keywords, not keywords as typed: SELECT becomes
  // select, while the names A and T keep their case.
  EXPECT_EQ(formatted("SELECT A FROM T", options_of(core::SqlDialect::Postgres, false)), "select A\nfrom T");
  // A long select list goes one item a line, indented by the tab size.
  const std::string wide = "select " + std::string(60, 'a') + ", " + std::string(60, 'b') + " from t";
  EXPECT_EQ(formatted(wide, options_of(core::SqlDialect::Postgres, true, 4)),
            "SELECT\n    " + std::string(60, 'a') + ",\n    " + std::string(60, 'b') + "\nFROM t");
  // A long subquery opens onto lines of its own.
  const std::string sub = "select * from (select " + std::string(90, 'c') + " from u) s";
  // With a width of two, the inner clauses sit two levels deep at four spaces and the closing
  // parenthesis one level deep at two.
  EXPECT_EQ(formatted(sub, pg), "SELECT *\nFROM (\n    SELECT " + std::string(90, 'c') + "\n    FROM u\n  ) s");
  // Names after a dot and quoted names keep their spelling.
  EXPECT_EQ(formatted("select t.select, \"From\" from t", pg), "SELECT t.select, \"From\"\nFROM t");
}

TEST(SqlFormatter, MySqlKeepsNamesThatAreNotReservedAsWritten) {
  // Table names are case sensitive on MySQL: "user" and "date" are no
  // reserved words there, so they could name tables.
  EXPECT_EQ(formatted("select count(*) from user join date on 1", options_of(core::SqlDialect::MySql)),
            "SELECT count(*)\nFROM user\nJOIN date ON 1");
}

TEST(SqlFormatter, OnlyLayoutAndKeywordCaseMayChange) {
  struct Case {
    std::string before;
    std::string after;
    // The verdict expected of only_layout_changed: true when the two texts differ in nothing but
    // layout and unquoted letter case.
    bool same;
  };
  // Comments, string contents, quoted names and the final semicolon all count as content, so
  // losing or altering one gives false. Blanks at the end of a line comment do not count. Unquoted
  // words compare without case, which is why a and A match but "a" and "A" do not.
  const std::vector<Case> cases{
      {"SELECT 1 -- note", "SELECT 1", false},
      {"SELECT 1 -- note  ", "select\n  1 -- note", true},
      {"SELECT 'a  b'", "SELECT 'a b'", false},
      {"SELECT /* x */ 1", "SELECT 1", false},
      {"SELECT a", "SELECT A", true},
      {"SELECT \"a\"", "SELECT \"A\"", false},
      {"SELECT 1;", "SELECT 1", false},
      {"SELECT\t1\n\n", "  SELECT 1", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(only_layout_changed(c.before, c.after, core::SqlDialect::Postgres), c.same) << c.before;
  }
}

TEST(SqlFormatter, EveryResultTokenizesLikeItsInputAndFormatsToItself) {
  // The inputs hold tokens that break when spacing or line ends move: operators such as ->> and
  // <=, a semicolon inside $$ quotes, escaped quotes, line comments followed by more SQL, and
  // empty statements.
  const std::vector<std::pair<core::SqlDialect, std::string>> inputs{
      {core::SqlDialect::Postgres, "-- head\nselect a::int, b->>'k' from t -- tail\nwhere a<=1 and b<>2"},
      {core::SqlDialect::Postgres, "with x as (select 1) select * from x union all select 2"},
      {core::SqlDialect::Postgres,
       "create table t (id bigint primary key, name text not null default 'x', " + std::string(80, 'n') +
           " int, check (id > 0))"},
      {core::SqlDialect::Postgres, "insert into t (a, b) values (1, 'x'), (2, $$y;z$$) on conflict do nothing"},
      {core::SqlDialect::Postgres, "select e'a\\'b', $1, count(distinct a) over (partition by b order by c) from t"},
      {core::SqlDialect::Postgres, "update t set a = 1, b = (select max(c) from u where u.id = t.id) returning *"},
      {core::SqlDialect::Postgres, "select 1;; ;select 2 /* end */"},
      {core::SqlDialect::MySql, "select `a b`, \"s\\\"t\" from x # hash comment\nwhere y = 'it\\'s'"},
      {core::SqlDialect::Sqlite, "pragma table_info(t); select [a], x'00' from t limit 1 offset 2"},
      {core::SqlDialect::Postgres,
       "select * from a where " + std::string(40, 'x') + " = 1 and " + std::string(40, 'y') + " = 2 or " +
           std::string(40, 'z') + " in (1, 2)"},
  };
  for (const auto& [dialect, sql] : inputs) {
    SCOPED_TRACE(sql);
    const SqlFormatOptions options = options_of(dialect);
    auto once = format_sql(sql, options);
    ASSERT_TRUE(once) << once.error().message;
    // A dropped comment or a split operator would show here even where no exact layout is
    // expected.
    EXPECT_TRUE(only_layout_changed(sql, *once, dialect));
    // Formatting must be stable: a second run over its own output may not move anything, or a text
    // would keep changing each time it is formatted.
    EXPECT_EQ(formatted(*once, options), *once);
  }
}

TEST(SqlFormatter, MySqlDelimiterScript) {
  // While $$ is the delimiter, the semicolons in the procedure body end nothing, so the script
  // holds two statements: the procedure and the call.
  const std::string script =
      "DELIMITER $$\n"
      "create procedure p() begin select 1; select 2; end$$\n"
      "DELIMITER ;\n"
      "call p();";
  const SqlFormatOptions options = options_of(core::SqlDialect::MySql);
  auto out = format_sql(script, options);
  ASSERT_TRUE(out) << out.error().message;
  const auto statements = core::split_statements(*out, core::SqlDialect::MySql, true, false);
  ASSERT_EQ(statements.size(), 2U) << *out;
  EXPECT_TRUE(statements[0].text.starts_with("CREATE procedure p()")) << *out;
  EXPECT_TRUE(out->starts_with("DELIMITER $$\n\n")) << *out;
  // The line that restores the delimiter has to start a line of its own right after end$$, since
  // DELIMITER is a line command of the mysql client.
  EXPECT_NE(out->find("end$$\nDELIMITER ;"), std::string::npos) << *out;

  // A word "delimiter" never starts a line of a formatted statement.
  const std::string column = "select " + std::string(95, 'a') + ", delimiter from t";
  auto kept = format_sql(column, options);
  ASSERT_TRUE(kept) << kept.error().message;
  // A line starting with the column name could be read as a DELIMITER command, and the text would
  // no longer split into one statement.
  EXPECT_EQ(core::split_statements(*kept, core::SqlDialect::MySql, true, false).size(), 1U) << *kept;
}

TEST(SqlFormatter, TheSizeLimit) {
  const SqlFormatOptions options = options_of(core::SqlDialect::Postgres);
  std::string at_limit = "SELECT 1;";
  // "SELECT 1;" and the closing "--" take 11 bytes, and the blanks fill the rest up to exactly
  // max_format_bytes.
  at_limit += std::string(max_format_bytes - at_limit.size() - 2, ' ');
  at_limit += "--";
  ASSERT_EQ(at_limit.size(), max_format_bytes);
  EXPECT_TRUE(format_sql(at_limit, options));
  // The extra byte lands inside the trailing comment, so the SQL stays valid and only the size can
  // cause the refusal.
  at_limit += "x";
  auto over = format_sql(at_limit, options);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, format_refused_message);
  EXPECT_EQ(over.error().kind, core::ErrorKind::Other);

  // Deep nesting is left as written rather than laid out level by level.
  const std::string deep = "SELECT " + std::string(300, '(') + "1" + std::string(300, ')');
  auto nested = format_sql(deep, options);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message, format_refused_message);
  // Fifty levels still format and 300 do not, so the nesting limit lies somewhere between the two.
  EXPECT_TRUE(format_sql("SELECT " + std::string(50, '(') + "1" + std::string(50, ')'), options));
}

}  // namespace
}  // namespace vesk::engine
