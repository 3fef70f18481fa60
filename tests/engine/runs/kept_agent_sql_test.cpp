#include "engine/runs/kept_agent_sql.h"

#include <gtest/gtest.h>

#include "engine/agents/statement_verbs.h"
#include "engine/store/listed_text.h"

namespace vesk::engine {
namespace {

using core::SqlDialect;

constexpr std::size_t bound = 65'536;

std::optional<std::string> first_verb(std::string_view kept, SqlDialect dialect) {
  auto verb = statement_verb_and_target(kept_text_body(kept), dialect, dialect == SqlDialect::MySql, false);
  if (!verb) return std::nullopt;
  return verb->verb + " " + verb->target.value_or("-");
}

TEST(KeptAgentSql, EveryStatementKeepsItsHead) {
  const std::string comment = "/*" + std::string(200'000, 'c') + "*/\n";
  const std::string literal = "SELECT '" + std::string(200'000, 'l') + "';\n";
  const struct {
    std::string sql;
    std::string kept_starts;
    std::string holds;
    std::optional<std::string> verb;
  } cases[] = {
      {"UPDATE t SET a = 1", "UPDATE t SET a = 1", "", "UPDATE t"},
      {comment + "UPDATE t SET a = 1 WHERE id < 3",
       "VESK kept only 77 of the 200,036 bytes of this text: the head of each statement.\n"
       "/* VESK left out 200,005 bytes of comments */\nUPDATE t SET a = 1 WHERE id < 3",
       "", "UPDATE t"},
      {literal + "UPDATE t SET a = 1 WHERE id < 3", "VESK kept only ",
       "SELECT /* VESK left out 200,003 bytes */;\nUPDATE t SET a = 1 WHERE id < 3", "SELECT -"},
      // One statement with short leading comments keeps its plain head.
      {"SELECT 1 /*" + std::string(200'000, 'x') + "*/", "VESK kept only the first 65,536 of the 200,013 bytes",
       "SELECT 1 /*xxx", "SELECT -"},
  };
  for (const auto& c : cases) {
    for (SqlDialect dialect : {SqlDialect::Postgres, SqlDialect::MySql, SqlDialect::Sqlite}) {
      const std::string kept = keep_agent_sql(c.sql, dialect, bound);
      EXPECT_TRUE(kept.starts_with(c.kept_starts)) << kept.substr(0, 300);
      EXPECT_NE(kept.find(c.holds), std::string::npos) << kept.substr(0, 300);
      EXPECT_LE(kept.size(), bound + 200);
      EXPECT_EQ(first_verb(kept, dialect), c.verb) << kept.substr(0, 300);
    }
  }
}

TEST(KeptAgentSql, ManyStatementsStayWithinTheBound) {
  std::string sql = "DELETE FROM t WHERE id = 1;\n";
  for (int i = 0; i < 20'000; ++i) sql += "SELECT " + std::to_string(i) + ";\n";
  const std::string kept = keep_agent_sql(sql, SqlDialect::Postgres, bound);
  EXPECT_LE(kept.size(), bound + 200);
  EXPECT_NE(kept.find("DELETE FROM t WHERE id = 1;\nSELECT 0;"), std::string::npos);
  EXPECT_TRUE(kept.ends_with("more statements */")) << kept.substr(kept.size() - 100);
  EXPECT_EQ(first_verb(kept, SqlDialect::Postgres), "DELETE t");
}

}  // namespace
}  // namespace vesk::engine
