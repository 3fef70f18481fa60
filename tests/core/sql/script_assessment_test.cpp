#include "core/sql/script_assessment.h"

#include <gtest/gtest.h>

#include "core/sql/dialect_cases.h"

namespace vesk::core {
namespace {

using test::dialects_of;

ScriptAssessment assess(std::string_view script, SqlDialect dialect) {
  return assess_script(script, dialect, test::default_backslash_escapes(dialect), false);
}

TEST(AssessScript, StatementsEffectsAndParameters) {
  const ScriptAssessment a =
      assess("select * from t where id = :id;\ndelete from u;\nupdate v set x = :x where id = :id", SqlDialect::Postgres);
  EXPECT_EQ(a.statements, (std::vector<std::string>{"select * from t where id = :id;", "delete from u;",
                                                    "update v set x = :x where id = :id"}));
  EXPECT_EQ(a.effects, (std::vector<StatementEffect>{{StatementEffectKind::UnfilteredWrite, "DELETE", "u"}}));
  EXPECT_EQ(a.parameters, (std::vector<std::string>{":id", ":x"}));
  EXPECT_TRUE(a.changes_data);
  EXPECT_EQ(a.transaction_statement, std::nullopt);
  EXPECT_FALSE(a.mysql_unclassified);
}

TEST(AssessScript, CommitThenDropInOneText) {
  for (SqlDialect dialect : dialects_of("PMS")) {
    const ScriptAssessment a = assess("COMMIT; DROP TABLE t", dialect);
    EXPECT_EQ(a.statements, (std::vector<std::string>{"COMMIT;", "DROP TABLE t"}));
    EXPECT_EQ(a.transaction_statement, "COMMIT");
    EXPECT_TRUE(a.changes_data);
    EXPECT_EQ(a.effects, (std::vector<StatementEffect>{{StatementEffectKind::Destructive, "DROP TABLE", "t"}}));
  }
}

TEST(AssessScript, MySqlDelimiterBodies) {
  // Defining a routine runs nothing; calling it is code the text does not show.
  const ScriptAssessment a = assess(
      "DELIMITER //\nCREATE PROCEDURE p() BEGIN DELETE FROM t; END//\nDELIMITER ;\nCALL p();", SqlDialect::MySql);
  EXPECT_EQ(a.statements, (std::vector<std::string>{"CREATE PROCEDURE p() BEGIN DELETE FROM t; END", "CALL p();"}));
  EXPECT_EQ(a.effects, (std::vector<StatementEffect>{{StatementEffectKind::OpaqueCode, "CALL", std::nullopt}}));
  EXPECT_TRUE(a.changes_data);
  EXPECT_TRUE(a.mysql_unclassified);
}

TEST(AssessScript, ChangesDataWhenAnyStatementIsNotARead) {
  const struct {
    const char* dialects;
    const char* script;
    bool changes_data;
  } cases[] = {
      {"PMS", "select 1", false},
      {"PMS", "select 1; select 2;", false},
      {"PMS", "", false},
      {"PMS", "select 1; commit", true},
      {"PMS", "COMMIT; DROP TABLE t", true},
      {"PMS", "with x as (delete from t returning *) select * from x", true},
      {"PMS", "select * into t2 from t", true},
      {"P", "select set_config('a', 'b', false)", true},
      {"PMS", "select 'delete from t; drop table t' -- ; drop table t", false},
      {"M", "/*!50000 select 1 */", true},
      {"M", "DELIMITER //\nCREATE PROCEDURE p() BEGIN SELECT 1; END//\nDELIMITER ;\nselect 1", true},
      {"M", "DELIMITER //\nselect 1//\nselect 2//", false},
      {"S", "pragma user_version; pragma table_info(t)", false},
      {"S", "pragma user_version = 2", true},
  };
  for (const auto& c : cases) {
    for (SqlDialect dialect : dialects_of(c.dialects)) {
      EXPECT_EQ(assess(c.script, dialect).changes_data, c.changes_data)
          << test::dialect_letter(dialect) << ": " << c.script;
    }
  }
}

TEST(AssessScript, FirstTransactionStatement) {
  const struct {
    const char* dialects;
    const char* script;
    std::optional<std::string> expected;
  } cases[] = {
      {"PMS", "select 1; commit", "COMMIT"},
      {"PMS", "select 1", std::nullopt},
      {"PMS", "begin; insert into t values (1); rollback", "BEGIN"},
      {"PMS", "insert into t values (1); Start transaction; end", "START"},
      {"PMS", "abort", "ABORT"},
      {"PMS", "savepoint s", "SAVEPOINT"},
      {"PMS", "release savepoint s", "RELEASE"},
      {"M", "xa start 'x'", "XA"},
      {"P", "prepare transaction 'x'", "PREPARE"},
      {"P", "prepare q as select 1", std::nullopt},
      {"PMS", "SET autocommit = 0", "SET"},
      {"PMS", "set session autocommit = 1", "SET"},
      {"PMS", "set x = 1, autocommit = 0", "SET"},
      {"M", "set @@session.autocommit = 0", "SET"},
      {"M", "set `autocommit` := 0", "SET"},
      {"P", "set \"autocommit\" to off", "SET"},
      {"PMS", "set x = autocommit", std::nullopt},
      {"PMS", "set x = (1, autocommit)", std::nullopt},
      {"PMS", "set x = 'a', y = 'autocommit'", std::nullopt},
      {"PMS", "set commit = 1", std::nullopt},
      {"PMS", "set search_path to x; commit", "COMMIT"},
      {"PMS", "select 'commit'; -- commit\n", std::nullopt},
  };
  for (const auto& c : cases) {
    for (SqlDialect dialect : dialects_of(c.dialects)) {
      EXPECT_EQ(assess(c.script, dialect).transaction_statement, c.expected)
          << test::dialect_letter(dialect) << ": " << c.script;
    }
  }
}

TEST(AssessScript, MySqlUnclassifiedNeedsTwoStatements) {
  const struct {
    const char* dialects;
    const char* script;
    bool expected;
  } cases[] = {
      {"M", "create table t (a int); insert into t values (1)", true},
      {"M", "create table t (a int)", false},
      {"M", "select 1; insert into t values (1); show tables", false},
      {"PS", "create table t (a int); insert into t values (1)", false},
  };
  for (const auto& c : cases) {
    for (SqlDialect dialect : dialects_of(c.dialects)) {
      EXPECT_EQ(assess(c.script, dialect).mysql_unclassified, c.expected)
          << test::dialect_letter(dialect) << ": " << c.script;
    }
  }
}

}  // namespace
}  // namespace vesk::core
