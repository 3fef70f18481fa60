/*
 * Checks the rules and texts behind explaining a statement, without a database. explain_subject
 * picks out the single statement and judges whether it changes data, and check_analyze uses that
 * judgement to allow or refuse running it. explain_statement_text adds the engine's prefix.
 * analyze_wrapping then chooses how the run is undone, and explain_script turns that choice into
 * the statements to send and those for cleaning up.
 */
#include "core/explain/explain_script.h"

#include <gtest/gtest.h>

namespace vesk::core {
namespace {

constexpr auto PG = EngineKind::Postgres;
constexpr auto MY = EngineKind::MySql;
constexpr auto LITE = EngineKind::Sqlite;

// Turns the result into one string to compare: the message when the text is refused, and an empty
// string when it is accepted.
std::string refusal(std::string_view sql, EngineKind kind = PG) {
  auto subject = explain_subject(sql, kind);
  return subject ? std::string() : subject.error().message;
}

TEST(ExplainSubject, TakesExactlyOneReadOrDataChange) {
  const char* const one = "Explain one complete statement at a time";
  const char* const kind = "Explain supports a query or data-changing statement";
  EXPECT_EQ(refusal("SELECT 1; SELECT 2"), one);
  EXPECT_EQ(refusal(""), one);
  // Semicolons and comments do not count as statements, so this is refused like an empty text,
  // with the same message as two statements.
  EXPECT_EQ(refusal(" ;; -- nothing"), one);
  EXPECT_EQ(refusal("CREATE TABLE t (a int)"), kind);
  EXPECT_EQ(refusal("BEGIN"), kind);
  EXPECT_EQ(refusal("PRAGMA table_info(t)", PG), kind);
  EXPECT_EQ(refusal("PRAGMA table_info(t)", LITE), "");
  EXPECT_EQ(refusal("DESCRIBE t", MY), "");
  EXPECT_EQ(refusal("WITH d AS (SELECT 1) DELETE FROM t", PG), "");
}

TEST(ExplainSubject, TrimsTheStatementAndJudgesWhetherItChangesData) {
  auto select = explain_subject("  SELECT 1;; \n", PG);
  ASSERT_TRUE(select);
  EXPECT_EQ(select->statement.text, "SELECT 1");
  EXPECT_FALSE(select->change);
  // The first keyword is not enough to judge by. Here a SELECT locks rows, another ends a server
  // session, and a third deletes inside its WITH clause, and all count as changes.
  for (const char* text : {"DELETE FROM t", "SELECT * FROM t FOR UPDATE", "SELECT pg_terminate_backend(1)",
                           "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d"}) {
    auto subject = explain_subject(text, PG);
    ASSERT_TRUE(subject) << text;
    EXPECT_TRUE(subject->change) << text;
  }
}

TEST(ExplainStatementText, FollowsTheEngineAndItsVersion) {
  EXPECT_EQ(explain_statement_text(PG, false, false, "SELECT 1"), "EXPLAIN (FORMAT JSON) SELECT 1");
  EXPECT_EQ(explain_statement_text(PG, false, true, "SELECT 1"), "EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) SELECT 1");
  EXPECT_EQ(explain_statement_text(MY, false, false, "SELECT 1"), "EXPLAIN FORMAT=JSON SELECT 1");
  // The first flag matters only when MySQL is analyzed: true gives MariaDB's ANALYZE FORMAT=JSON,
  // false gives EXPLAIN ANALYZE FORMAT=TREE. The plain form is the same for both.
  EXPECT_EQ(explain_statement_text(MY, true, false, "SELECT 1"), "EXPLAIN FORMAT=JSON SELECT 1");
  EXPECT_EQ(explain_statement_text(MY, false, true, "SELECT 1"), "EXPLAIN ANALYZE FORMAT=TREE SELECT 1");
  EXPECT_EQ(explain_statement_text(MY, true, true, "SELECT 1"), "ANALYZE FORMAT=JSON SELECT 1");
  EXPECT_EQ(explain_statement_text(LITE, false, false, "SELECT 1"), "EXPLAIN QUERY PLAN SELECT 1");
}

TEST(CheckAnalyze, RefusesSqliteAndDataChangesWithoutWritePermission) {
  auto read = explain_subject("SELECT 1", PG);
  auto change = explain_subject("DELETE FROM t", PG);
  ASSERT_TRUE(read && change);
  // SQLite is refused even for a read with write permission, so neither of those can be the cause.
  EXPECT_EQ(check_analyze(LITE, false, true, *read).error().message,
            "SQLite has no EXPLAIN ANALYZE. Run the query to measure its elapsed execution time.");
  EXPECT_TRUE(check_analyze(PG, false, std::nullopt, *read));
  // A read passes on a read-only connection and without permission; the limits below apply to
  // changes.
  EXPECT_TRUE(check_analyze(PG, true, false, *read));
  EXPECT_TRUE(check_analyze(PG, false, true, *change));
  for (std::optional<bool> permission : {std::optional<bool>(), std::optional<bool>(false)}) {
    const auto refused = check_analyze(PG, false, permission, *change);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::ReadOnly);
    EXPECT_EQ(refused.error().message, "Analyzing a data change runs it, so it needs write permission");
  }
  // A read-only connection outweighs a granted permission, and it has its own message so that the
  // user does not go looking for a permission to give.
  const auto read_only = check_analyze(PG, true, true, *change);
  ASSERT_FALSE(read_only);
  EXPECT_EQ(read_only.error().message, "This connection is read only");
}

TEST(AnalyzeWrapping, WrapsOnlyAnalyzeThatMayWrite) {
  struct Case {
    bool analyze;
    bool read_only;
    std::optional<bool> permission;
    std::optional<bool> in_transaction;
    AnalyzeWrapping wrapping;
  };
  // A read-only connection or an explicit false needs no wrapping. An unset permission is not the
  // same as false here and still gets a transaction. A savepoint is chosen only inside an open
  // transaction, where a plain ROLLBACK would also throw away the user's earlier work.
  const Case cases[] = {
      {false, false, true, std::nullopt, AnalyzeWrapping::None},
      {true, true, true, std::nullopt, AnalyzeWrapping::None},
      {true, false, false, std::nullopt, AnalyzeWrapping::None},
      {true, false, std::nullopt, std::nullopt, AnalyzeWrapping::Transaction},
      {true, false, true, false, AnalyzeWrapping::Transaction},
      {true, false, true, true, AnalyzeWrapping::Savepoint},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(analyze_wrapping(c.analyze, c.read_only, c.permission, c.in_transaction), c.wrapping);
  }
}

std::vector<std::string> texts(const std::vector<ScriptStatement>& statements) {
  std::vector<std::string> out;
  for (const auto& statement : statements) out.push_back(statement.text);
  return out;
}

TEST(ExplainScript, PutsTheWrappingAroundTheStatement) {
  using Texts = std::vector<std::string>;
  const std::string explain = "EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) DELETE FROM t";
  const ExplainScript plain = explain_script(PG, explain, AnalyzeWrapping::None);
  EXPECT_EQ(plain.statement, explain);
  EXPECT_EQ(texts(plain.statements), Texts{explain});
  EXPECT_TRUE(plain.cleanup.empty());
  const ExplainScript transaction = explain_script(PG, explain, AnalyzeWrapping::Transaction);
  EXPECT_EQ(texts(transaction.statements), (Texts{"BEGIN", explain, "ROLLBACK"}));
  // The cleanup holds the undoing part on its own, so it can still be sent when the script stops
  // before its last statements.
  EXPECT_EQ(texts(transaction.cleanup), Texts{"ROLLBACK"});
  // Rolling back to a savepoint undoes the change but keeps the savepoint, so it is released
  // afterwards. The order matters, as a released savepoint can no longer be rolled back to.
  const ExplainScript savepoint = explain_script(MY, explain, AnalyzeWrapping::Savepoint);
  EXPECT_EQ(texts(savepoint.statements), (Texts{"SAVEPOINT vesk_analyze", explain,
                                                "ROLLBACK TO SAVEPOINT vesk_analyze", "RELEASE SAVEPOINT vesk_analyze"}));
  EXPECT_EQ(texts(savepoint.cleanup), (Texts{"ROLLBACK TO SAVEPOINT vesk_analyze", "RELEASE SAVEPOINT vesk_analyze"}));
  EXPECT_EQ(savepoint.cleanup.front().start_line, 1u);
}

}  // namespace
}  // namespace vesk::core
