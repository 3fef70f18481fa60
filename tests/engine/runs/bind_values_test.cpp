#include "engine/runs/bind_values.h"

#include <gtest/gtest.h>

#include "core/sql/bind_parameters.h"
#include "core/sql/statement_splitter.h"

namespace vesk::engine {
namespace {

using core::SqlDialect;

TEST(BindValuesTest, ValuesBecomeLiterals) {
  struct Case {
    std::string value;
    bool backslashes;
    std::string literal;
  };
  const std::vector<Case> cases = {
      {"42", false, "42"},         {" -3.5 ", false, "-3.5"},     {"TRUE", false, "TRUE"},
      {"false", false, "false"},   {"null", false, "NULL"},       {"O'Brien", false, "'O''Brien'"},
      {"'ok'", false, "'ok'"},     {"'it''s'", false, "'it''s'"}, {"'a'b'", false, "'''a''b'''"},
      {"1.2.3", false, "'1.2.3'"}, {"-", false, "'-'"},           {"", false, "''"},
      {"a\\b", true, "'a\\\\b'"},  {"a\\b", false, "'a\\b'"},     {"'a\\b'", true, "'''a\\\\b'''"},
      {"'a\\b'", false, "'a\\b'"}, {" x ", false, "' x '"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bind_value_literal(c.value, c.backslashes), c.literal) << c.value;
  }
}

TEST(BindValuesTest, ParametersAreReplacedPerDialectFromTheLastOn) {
  struct Case {
    SqlDialect dialect;
    std::string sql;
    std::map<std::string, std::string> values;
    std::vector<std::string> names;
    std::string first;
  };
  const std::vector<Case> cases = {
      {SqlDialect::Postgres,
       "SELECT * FROM t WHERE id = :id AND t > :t AND x::int = 1 AND a[1:2] = 1",
       {{":id", "7"}, {":t", "O'Brien"}},
       {":id", ":t"},
       "SELECT * FROM t WHERE id = 7 AND t > 'O''Brien' AND x::int = 1 AND a[1:2] = 1"},
      {SqlDialect::Postgres,
       "SELECT $1, $2; SELECT foo:bar LIMIT :n",
       {{"$1", "a"}, {":n", "5"}},
       {"$1", "$2", ":n"},
       "SELECT 'a', $2;"},
      {SqlDialect::MySql, "SELECT ?, ?; SELECT ?", {{"?1", "1"}, {"?3", "x"}}, {"?1", "?2", "?3"}, "SELECT 1, ?;"},
      {SqlDialect::Sqlite, "SELECT $total, :n", {{"$total", "null"}}, {"$total", ":n"}, "SELECT NULL, :n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto statements = core::split_statements(c.sql, c.dialect, c.dialect == SqlDialect::MySql, false);
    auto parameters = core::collect_bind_parameters(statements, c.dialect, c.dialect == SqlDialect::MySql, false);
    std::vector<std::string> names;
    for (const auto& p : parameters) names.push_back(p.name);
    EXPECT_EQ(names, c.names);
    auto substituted = substitute_bind_parameters(statements, parameters, c.values, false);
    ASSERT_EQ(substituted.size(), statements.size());
    EXPECT_EQ(substituted[0].text, c.first);
  }
}

TEST(BindValuesTest, LastLinesAreRecountedAndNoValuesKeepTheText) {
  std::vector<core::ScriptStatement> statements{{"SELECT :a,\n 1", 4, 5}};
  auto parameters = core::collect_bind_parameters(statements, SqlDialect::Postgres, false, false);
  auto substituted = substitute_bind_parameters(statements, parameters, {{":a", "x\ny"}}, false);
  EXPECT_EQ(substituted[0].text, "SELECT 'x\ny',\n 1");
  EXPECT_EQ(substituted[0].start_line, 4u);
  EXPECT_EQ(substituted[0].end_line, 6u);
  EXPECT_EQ(substitute_bind_parameters(statements, parameters, {}, false)[0].text, "SELECT :a,\n 1");
}

TEST(BindValuesTest, IdentifiersAreQuotedOnlyWhereTheyMustBe) {
  struct Case {
    std::string name;
    std::string postgres;
    std::string mysql;
    std::string sqlite;
  };
  const std::vector<Case> cases = {
      {"orders", "orders", "orders", "orders"},
      {"user", "\"user\"", "`user`", "\"user\""},
      {"Name", "\"Name\"", "Name", "Name"},
      {"my$col", "\"my$col\"", "my$col", "\"my$col\""},
      {"a\"b", "\"a\"\"b\"", "`a\"b`", "\"a\"\"b\""},
      {"a`b", "\"a`b\"", "`a``b`", "\"a`b\""},
      {"", "\"\"", "``", "\"\""},
      {"1st", "\"1st\"", "`1st`", "\"1st\""},
      {"_x9", "_x9", "_x9", "_x9"},
      {"straße", "straße", "straße", "straße"},
      {"Ärger", "\"Ärger\"", "Ärger", "Ärger"},
      {"a b", "\"a b\"", "`a b`", "\"a b\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote_identifier_if_needed(c.name, SqlDialect::Postgres), c.postgres) << c.name;
    EXPECT_EQ(quote_identifier_if_needed(c.name, SqlDialect::MySql), c.mysql) << c.name;
    EXPECT_EQ(quote_identifier_if_needed(c.name, SqlDialect::Sqlite), c.sqlite) << c.name;
  }
}

}  // namespace
}  // namespace vesk::engine
