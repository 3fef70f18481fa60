/*
 * Runs assess_script on short scripts and checks the parts of its result: the split statements,
 * the effects found, the parameters, the first transaction statement and the two flags. Tests that
 * don't depend on the server go through assess, which picks the escape setting from the dialect;
 * the versioned-comment test builds a ServerReading itself, because there the verdict turns on who
 * reads the text. Table rows name their dialects by letters that dialects_of expands, so one row
 * may run several times. The last test covers comment_reader_of, which turns a server's version
 * text into the kind of reader those versioned-comment cases use. The tests share no state and may
 * run in any order.
 */
#include "core/sql/script_assessment.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/sql/dialect_cases.h"

namespace vesk::core {
namespace {

using test::dialects_of;

// Fixes the settings a row doesn't vary, so that a difference between two rows comes from the
// script or the dialect alone.
ScriptAssessment assess(std::string_view script, SqlDialect dialect) {
  return assess_script(script, dialect, test::default_backslash_escapes(dialect), false);
}

TEST(AssessScript, StatementsEffectsAndParameters) {
  const ScriptAssessment a =
      assess("select * from t where id = :id;\ndelete from u;\nupdate v set x = :x where id = :id", SqlDialect::Postgres);
  // A statement keeps its closing semicolon but not the newline after it, and the last one counts
  // without a semicolon.
  EXPECT_EQ(a.statements, (std::vector<std::string>{"select * from t where id = :id;", "delete from u;",
                                                    "update v set x = :x where id = :id"}));
  // The UPDATE has a WHERE and the SELECT changes nothing, so of the three statements the DELETE
  // alone is reported.
  EXPECT_EQ(a.effects, (std::vector<StatementEffect>{{StatementEffectKind::UnfilteredWrite, "DELETE", "u"}}));
  // Names keep their colon and come in order of first appearance, each once: ":id" is met in the
  // first statement, so its second use, after ":x", adds nothing.
  EXPECT_EQ(a.parameters, (std::vector<std::string>{":id", ":x"}));
  EXPECT_TRUE(a.changes_data);
  EXPECT_EQ(a.transaction_statement, std::nullopt);
  EXPECT_FALSE(a.mysql_unclassified);
}

// The COMMIT must not hide what follows it: the transaction word and the destructive effect are
// reported side by side, and COMMIT itself adds no effect.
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
  // The DELIMITER lines are not statements, and the semicolon inside the body doesn't split it.
  // The "//" is dropped from the first text, while the ordinary ";" stays on the CALL.
  EXPECT_EQ(a.statements, (std::vector<std::string>{"CREATE PROCEDURE p() BEGIN DELETE FROM t; END", "CALL p();"}));
  // The DELETE inside the body is left out, since creating p doesn't run it. The CALL has no
  // target to name, hence the nullopt.
  EXPECT_EQ(a.effects, (std::vector<StatementEffect>{{StatementEffectKind::OpaqueCode, "CALL", std::nullopt}}));
  EXPECT_TRUE(a.changes_data);
  // Two statements, of which CREATE PROCEDURE is neither a read nor a known write verb, are enough
  // to set this flag.
  EXPECT_TRUE(a.mysql_unclassified);
}

// One statement that isn't a plain read turns the flag on, whatever stands around it. A write
// inside WITH counts even under an outer SELECT, and so does a SELECT with INTO, a call to
// set_config, or text wrapped in a versioned comment. Words within strings and ordinary comments
// don't count, and an empty script changes nothing.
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

// Expects the first word of the earliest transaction statement, in upper case: "Start transaction;
// end" gives START, not END. PREPARE counts only when TRANSACTION follows. SET counts when
// autocommit is a name being assigned, also after a top-level comma, as in "set x = 1, autocommit
// = 0"; as a value, in a string or within parentheses it doesn't.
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

// The flag needs three things together: the MySQL dialect, more than one statement, and one that
// is neither a read nor a known write. A lone CREATE TABLE lacks the second, and "select 1; insert
// ...; show tables" lacks the third.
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

// A DELETE counts as one of every row when the server it goes to skips the
// comment that holds its WHERE; with the server unknown, when any could.
TEST(AssessScript, VersionedCommentsReadAsTheServerReadsThem) {
  const std::optional<CommentReader> unknown;
  const std::optional<CommentReader> mysql = CommentReader{.mariadb = false, .version = 80036};
  const std::optional<CommentReader> mariadb = CommentReader{.mariadb = true, .version = 101106};
  const struct {
    const char* script;
    std::optional<CommentReader> reader;
    bool every_row;
  } cases[] = {
      {"DELETE FROM t /*!99999 WHERE 0 */", mariadb, true},
      {"DELETE FROM t /*!99999 WHERE 0 */", mysql, true},
      {"DELETE FROM t /*!50000 WHERE id = 1 */", mysql, false},
      {"DELETE FROM t /*!50000 WHERE id = 1 */", mariadb, false},
      {"DELETE FROM t /*!50000 WHERE id = 1 */", unknown, true},
      // MariaDB leaves MySQL 5.7's versions and later to MySQL, but not in its own form.
      {"DELETE FROM t /*!50700 WHERE id = 1 */", mysql, false},
      {"DELETE FROM t /*!50700 WHERE id = 1 */", mariadb, true},
      {"DELETE FROM t /*M!50700 WHERE id = 1 */", mariadb, false},
      {"DELETE FROM t /*!100000 WHERE id = 1 */", mariadb, false},
      {"DELETE FROM t /*!100000 WHERE id = 1 */", mysql, true},
      {"DELETE FROM t /*M!100000 WHERE id = 1 */", mysql, true},
      {"DELETE FROM t /*! WHERE id = 1 */", unknown, false},
      // A skipped comment ends at its first "*/", after one nested comment.
      {"DELETE FROM t /*!99999 /* x */ WHERE 0 */", mysql, true},
      // Only a server between the two versions runs the first and skips the second.
      {"/*!40000 DELETE FROM t */ /*!99999 WHERE 0 */", unknown, true},
      {"/*!40000 DELETE FROM t */ /*!99999 WHERE 0 */", mysql, true},
      {"/*!40000 DELETE FROM t */ /*!50000 WHERE 0 */", mysql, false},
  };
  const StatementEffect every_row{StatementEffectKind::UnfilteredWrite, "DELETE", "t"};
  for (const auto& c : cases) {
    const ScriptAssessment a =
        assess_script(c.script, SqlDialect::MySql, ServerReading{.backslash_escapes = true, .comments = c.reader});
    // Looks for this one effect instead of comparing the whole list, so a row says nothing about
    // other findings. Kind, verb and table must match together.
    const bool found = std::find(a.effects.begin(), a.effects.end(), every_row) != a.effects.end();
    EXPECT_EQ(found, c.every_row) << c.script << " read by " << (c.reader ? std::to_string(c.reader->version) : "?");
    // A versioned comment never splits the text here, even where the DELETE and its WHERE sit in
    // two separate comments.
    EXPECT_EQ(a.statements.size(), 1U) << c.script;
  }
  // More versions than are judged: what the text does cannot be told.
  std::string many = "SELECT 1";
  // Adds 17 comments with distinct versions, 40000 to 40016. Each is harmless arithmetic, so the
  // expected finding can come only from the number of versions.
  for (int version = 40000; version < 40017; ++version) many += " /*!" + std::to_string(version) + " + 1 */";
  const ScriptAssessment a = assess_script(many, SqlDialect::MySql, ServerReading{.backslash_escapes = true});
  EXPECT_EQ(a.effects, (std::vector<StatementEffect>{{StatementEffectKind::OpaqueCode, "/*!", std::nullopt}}));
}

// Three numbers are needed, so "8.0" and an empty text give no reader. In "5.5.5-10.6.12-MariaDB"
// the leading 5.5.5 is passed over and the result is 100612; taking the first number would give
// 50505 and misjudge versioned comments.
TEST(CommentReader, ReadsVersionTexts) {
  const struct {
    const char* text;
    std::optional<CommentReader> reader;
  } cases[] = {
      {"8.0.36", CommentReader{false, 80036}},
      {"MySQL 8.0.36", CommentReader{false, 80036}},
      {"10.11.6-MariaDB-1:10.11.6+maria~ubu2204", CommentReader{true, 101106}},
      {"MariaDB 10.11.6", CommentReader{true, 101106}},
      {"5.5.5-10.6.12-MariaDB", CommentReader{true, 100612}},
      {"", std::nullopt},
      {"8.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(comment_reader_of(c.text), c.reader) << c.text;
}

}  // namespace
}  // namespace vesk::core
